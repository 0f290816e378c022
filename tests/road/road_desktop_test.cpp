// Dictation end to end under the test desktop: Left Ctrl held with xdotool, speech played into the fake
// microphone, and the text arriving in a GTK text field of another process. The generated model recognises
// junk deterministically, so the field is compared with the text the program reported, never with the words.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../shell/child.h"
#include "core/json.h"
#include "learning/store.h"
#include "field.h"
#include "support/dictate.h"
#include "support/poll.h"
#include "support/scratch_home.h"
#include "support/sh.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::count_lines;
using q::testing::dictate;
using q::testing::Field;
using q::testing::kWorkDeadline;
using q::testing::sh;
namespace fs = std::filesystem;
namespace json = q::json;

const std::string kData = QUILLOMAT_TEST_DATA;

// The program's events as the probe prints them.
std::vector<json::Value> recording_states(Child& program) {
    // The whole output is parsed again on each call, so the list only grows and an index taken
    // from an earlier call still points at the same event.
    std::vector<json::Value> out;
    for (const auto& l : program.lines()) {
        // The trailing space belongs to the prefix, so what is left after cutting it is the bare
        // JSON, which the strict parser accepts.
        const std::string prefix = "probe: event recording-state ";
        if (l.starts_with(prefix)) out.push_back(json::parse_strict(l.substr(prefix.size())).value());
    }
    return out;
}

// State words without the live previews ("recording" with a text), which come as the recogniser pleases.
std::vector<std::string> states_without_previews(const std::vector<json::Value>& events,
                                                 std::size_t from = 0) {
    // `from` counts events before filtering, previews included, so it has to come from the size of
    // a `recording_states` result and not from this function's own shorter list.
    std::vector<std::string> out;
    for (std::size_t i = from; i < events.size(); ++i) {
        const auto& e = events[i];
        // The event that opens a recording carries no text and stays: recording, recording with
        // text, transcribing becomes recording, transcribing.
        if (e["state"] == "recording" && e.contains("text")) continue;
        out.push_back(e["state"].get<std::string>());
    }
    return out;
}

std::string clipboard() {
    // With errors discarded, a clipboard that cannot be read just compares unequal, so callers can
    // poll until the text they expect is there.
    return sh("xclip -o -selection clipboard 2>/dev/null");
}

void own_clipboard(const std::string& text) {
    // The text goes into the shell between single quotes, so it must not contain one. xclip stays
    // in the background to serve the selection; its output is redirected so that it does not keep
    // the pipe of `sh` open.
    sh("printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
}

class Road : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    }

    std::unique_ptr<Child> start(const std::string& program) {
        auto env = scratch_.env();
        auto child = std::make_unique<Child>(std::vector<std::string>{program}, env);
        return child;
    }
    bool wait_line(Child& c, const std::string& prefix, std::chrono::milliseconds limit = kWorkDeadline) {
        return c.wait_line([&](const std::string& l) { return l.starts_with("[quillomat] " + prefix); }, limit)
            .has_value();
    }

    // A member of the fixture, so it outlives the child processes, which are locals of the test
    // bodies and end first.
    q::testing::ScratchHome scratch_{"road"};
};

// Everything the program wrote, for a failure message.
std::string transcript(Child& program) {
    std::string all;
    for (const auto& l : program.lines()) all += l + "\n";
    return all + program.stderr_text();
}

// Counts over the whole run, so the numbers tests wait for are cumulative.
std::size_t count_copied(const std::vector<json::Value>& events) {
    std::size_t n = 0;
    for (const auto& e : events) n += e["state"] == "copied";
    return n;
}

TEST_F(Road, HoldSpeakReleaseLandsInTheFocusedFieldAndTheClipboardComesBack) {
    scratch_.settings(
        R"({"firstRunComplete": true, "keepTranscriptOnClipboard": false, "learningEnabled": true})");
    scratch_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    auto program = start(QUILLOMAT_ROAD_PROBE);
    ASSERT_TRUE(wait_line(*program, "startup: model ready, dictation enabled")) << program->stderr_text();
    ASSERT_TRUE(wait_line(*program, "whisper warmed")) << program->stderr_text();
    ASSERT_TRUE(field.take_focus());
    own_clipboard("earlier clipboard text");
    ASSERT_TRUE(
        q::testing::poll_until(kWorkDeadline, [] { return clipboard() == "earlier clipboard text"; }));

    // One dictation.
    dictate(*program, kData + "/speech16k.wav");
    ASSERT_TRUE(q::testing::poll_until(kWorkDeadline, [&] {
        return count_copied(recording_states(*program)) == 1;
    })) << program->stderr_text();
    auto events = recording_states(*program);
    EXPECT_EQ(states_without_previews(events),
              (std::vector<std::string>{"recording", "transcribing", "pasting", "copied"}));
    EXPECT_EQ(events.front()["app"], "quillomat_road_text_field");
    const json::Value copied = events.back();
    const std::string first = copied["text"];
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(copied["onClipboard"], false);
    EXPECT_TRUE(field.wait_text(first + " ")) << "field: " << field.text();
    EXPECT_TRUE(q::testing::poll_until(kWorkDeadline, [] { return clipboard() == "earlier clipboard text"; }))
        << clipboard();

    // Esc in the middle: cancelled, nothing more pasted.
    std::size_t before = events.size();
    dictate(*program, kData + "/speech16k.wav", /*cancel=*/true);
    ASSERT_TRUE(q::testing::poll_until(kWorkDeadline, [&] {
        auto s = states_without_previews(recording_states(*program), before);
        return !s.empty() && s.back() == "cancelled";
    }));
    EXPECT_EQ(states_without_previews(recording_states(*program), before),
              (std::vector<std::string>{"recording", "cancelled"}));

    // Left Alt+Shift+V types the last dictation again; it is the next thing the field receives, so the
    // cancelled recording pasted nothing.
    sh("xdotool key alt+shift+v");
    EXPECT_TRUE(field.wait_text(first + " " + first + " ")) << "field: " << field.text();

    // Two dictations released back to back both land, each once, in the order they were copied.
    before = recording_states(*program).size();
    dictate(*program, kData + "/speech16k.wav");
    dictate(*program, kData + "/speech16k.wav");
    ASSERT_TRUE(q::testing::poll_until(90s, [&] { return count_copied(recording_states(*program)) == 3; }))
        << transcript(*program);
    const std::string expected = first + " " + first + " ";
    events = recording_states(*program);
    std::vector<std::string> copies;
    for (std::size_t i = before; i < events.size(); ++i) {
        if (events[i]["state"] == "copied") copies.push_back(events[i]["text"]);
    }
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(field.wait_text(expected + copies[0] + " " + copies[1] + " ")) << "field: " << field.text();
    EXPECT_TRUE(q::testing::poll_until(kWorkDeadline, [] { return clipboard() == "earlier clipboard text"; }))
        << clipboard();

    // The learning log: one line per dictation, each with a clip that reads back.
    const fs::path log = scratch_.app() / "learning" / "log.jsonl";
    ASSERT_TRUE(q::testing::poll_until(kWorkDeadline, [&] {
        std::ifstream in(log);
        std::size_t n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n == 3;
    }));
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) {
        auto line = json::parse_strict(l).value();
        auto clip = q::learning::load_wav_samples(scratch_.app() / "learning" / "audio" /
                                                  line["audio"].get<std::string>());
        ASSERT_TRUE(clip);
        EXPECT_GT(clip->size(), 16'000u);  // the speech file is longer than a second
    }
}

TEST_F(Road, FirstRunShowsTheManagerAndDoesNotListenForDictation) {
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    auto program = start(QUILLOMAT_PROGRAM);
    ASSERT_TRUE(wait_line(*program, "startup: first run / no model, opening manager"))
        << program->stderr_text();
    const std::string pid = std::to_string(program->pid());
    // The manager is a normal window of ours that is shown.
    EXPECT_TRUE(q::testing::poll_until(kWorkDeadline, [&] {
        return sh("for w in $(xdotool search --onlyvisible --pid " + pid +
                  " 2>/dev/null); do xprop -id $w _NET_WM_WINDOW_TYPE; done")
                   .find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos;
    }));
    for (const auto& l : program->lines()) EXPECT_FALSE(l.starts_with("[quillomat] startup: model ready")) << l;
}

TEST_F(Road, ModelPresentAndSetupDoneDictatesWithoutOpeningAWindow) {
    scratch_.settings(R"({"firstRunComplete": true})");
    scratch_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    auto program = start(QUILLOMAT_PROGRAM);
    ASSERT_TRUE(wait_line(*program, "startup: model ready, dictation enabled")) << program->stderr_text();
    ASSERT_TRUE(wait_line(*program, "whisper model: ")) << program->stderr_text();
    ASSERT_TRUE(wait_line(*program, "whisper warmed")) << program->stderr_text();
    ASSERT_TRUE(field.take_focus());
    dictate(*program, kData + "/speech16k.wav");
    ASSERT_TRUE(wait_line(*program, "timing: record=")) << program->stderr_text();
    EXPECT_TRUE(q::testing::poll_until(kWorkDeadline,
                                       [&] { return field.text().size() > 1 && field.text().back() == ' '; }))
        << "field: " << field.text();
    const std::string pid = std::to_string(program->pid());
    EXPECT_EQ(sh("for w in $(xdotool search --onlyvisible --pid " + pid +
                 " 2>/dev/null); do xprop -id $w _NET_WM_WINDOW_TYPE; done")
                  .find("_NET_WM_WINDOW_TYPE_NORMAL"),
              std::string::npos);
    for (const auto& l : program->lines()) EXPECT_FALSE(l.starts_with("[quillomat] startup: first run")) << l;
}

}  // namespace
