/*
 * Installs a sink that stores an event as its name, a space and its compact JSON, runs the
 * recording-state emitters in a fixed order and compares the stored lines as one list. Comparing
 * serialized text also pins the order of the keys, the null written for an absent app and the
 * escaping of quotes.
 */
#include "dictation/recording_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/events.h"

namespace q::dictation {
namespace {

struct Collected : events::Sink {
    std::vector<std::string> seen;
    void emit(std::string_view name, const json::Value& payload) override {
        seen.push_back(std::string(name) + " " + json::write_compact(payload));
    }
};

TEST(RecordingState, EachEmitterSendsItsKeysInOrder) {
    Collected sink;
    events::set_sink(&sink);
    emit_recording_state("transcribing");
    emit_recording_error("No speech detected");
    emit_recording_started("recording", std::string("gedit"));
    emit_recording_started("recording", std::nullopt);
    emit_recording_text("command", "open mail");
    emit_recording_copied("Hello \"you\".", true);
    emit_recording_copied("", false);
    // The sink lives on this stack frame, so the global pointer to it is cleared before the frame
    // ends.
    events::set_sink(nullptr);
    const std::vector<std::string> expected = {
        R"(recording-state {"state":"transcribing"})",
        R"(recording-state {"state":"error","message":"No speech detected"})",
        R"(recording-state {"state":"recording","app":"gedit"})",
        R"(recording-state {"state":"recording","app":null})",
        R"(recording-state {"state":"command","text":"open mail"})",
        R"(recording-state {"state":"copied","text":"Hello \"you\".","onClipboard":true})",
        R"(recording-state {"state":"copied","text":"","onClipboard":false})",
    };
    EXPECT_EQ(sink.seen, expected);
}

}  // namespace
}  // namespace q::dictation
