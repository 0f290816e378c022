/*
 * Builds the JSON payloads that tell listeners how a recording is going, and sends them. Every
 * builder starts from recording_state, directly or through recording_text, so "state" is the first
 * key and the extra ones follow it. Each emit function passes the result of its matching builder
 * to the event system under one shared name.
 */
#include "dictation/recording_state.h"

#include "core/events.h"

namespace q::dictation {
namespace {
constexpr std::string_view kEvent = "recording-state";
}

json::Value recording_state(std::string_view state) {
    json::Value v = json::Value::object();
    v["state"] = std::string(state);
    return v;
}

json::Value recording_error(std::string_view message) {
    json::Value v = recording_state("error");
    v["message"] = std::string(message);
    return v;
}

json::Value recording_started(std::string_view state, const std::optional<std::string>& app) {
    json::Value v = recording_state(state);
    // The key is present even when no app is known, with null as its value, so listeners can rely
    // on finding it.
    v["app"] = app ? json::Value(*app) : json::Value(nullptr);
    return v;
}

json::Value recording_text(std::string_view state, std::string_view text) {
    json::Value v = recording_state(state);
    v["text"] = std::string(text);
    return v;
}

json::Value recording_copied(std::string_view text, bool on_clipboard) {
    json::Value v = recording_text("copied", text);
    v["onClipboard"] = on_clipboard;
    return v;
}

void emit_recording_state(std::string_view state) {
    events::emit(kEvent, recording_state(state));
}
void emit_recording_error(std::string_view message) {
    events::emit(kEvent, recording_error(message));
}
void emit_recording_started(std::string_view state, const std::optional<std::string>& app) {
    events::emit(kEvent, recording_started(state, app));
}
void emit_recording_text(std::string_view state, std::string_view text) {
    events::emit(kEvent, recording_text(state, text));
}
void emit_recording_copied(std::string_view text, bool on_clipboard) {
    events::emit(kEvent, recording_copied(text, on_clipboard));
}

}  // namespace q::dictation
