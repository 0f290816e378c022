#pragma once
// The "recording-state" event that the overlay and the manager follow through a dictation or a voice command.
// Keys in order: "state", then "message" (error), "app" (the start of a dictation), "text", "onClipboard".
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace q::dictation {

json::Value recording_state(std::string_view state);
json::Value recording_error(std::string_view message);
json::Value recording_started(std::string_view state, const std::optional<std::string>& app);
json::Value recording_text(std::string_view state, std::string_view text);
json::Value recording_copied(std::string_view text, bool on_clipboard);

// Each builds its payload and emits "recording-state" at once, from whatever thread calls.
void emit_recording_state(std::string_view state);
void emit_recording_error(std::string_view message);
void emit_recording_started(std::string_view state, const std::optional<std::string>& app);
void emit_recording_text(std::string_view state, std::string_view text);
void emit_recording_copied(std::string_view text, bool on_clipboard);

}  // namespace q::dictation
