#pragma once
// Text into the focused application the way a user would paste it: onto the clipboard, Ctrl+V typed with
// synthetic keys (Ctrl+Shift+V in a terminal), then the user's own clipboard text put back. One paste at a
// time for the whole process, in the order the callers arrived, so two dictations never interleave their keys
// or put each other's text back.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace q::dictation {

struct PasteTiming {
    std::chrono::milliseconds before_keys{25};  // after setting the clipboard
    std::chrono::milliseconds between_keys{8};  // after each synthetic key event
    std::chrono::milliseconds before_restore{120};
    std::chrono::milliseconds echo_limit{100};  // how long the injection flag waits for the listener's echo
};

// The onClipboard answer: true when the text stays on the clipboard (kept by the setting, or the keys could
// not be typed); false when it was typed and the user's text (if any) was put back. An error when the
// clipboard could not be set: nothing was typed and nothing changed.
Result<bool> paste_text(std::string_view text, std::atomic<bool>& injecting, const PasteTiming& timing = {});

// The message shown when a paste could not set the clipboard.
inline constexpr std::string_view kClipboardFailedMessage = "Couldn't put the text on the clipboard";

// The lower-cased file name of the foreground window's program, and its title cut to 511 UTF-16 units;
// nothing when unreadable (an empty title counts as none).
std::optional<std::string> foreground_process_name();
std::optional<std::string> foreground_window_title();

// Pastes running or waiting for their turn.
std::size_t pastes_in_line();

// Terminals paste with Ctrl+Shift+V.
bool is_terminal(std::string_view program);

}  // namespace q::dictation
