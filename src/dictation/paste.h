#pragma once
// Text into the focused application the way a user would paste it: onto the clipboard, the program's paste
// chord typed with synthetic keys (Ctrl+V; Ctrl+Shift+V in a terminal; Shift+Insert with the primary
// selection in xterm), then, once the window has taken the text, what the user had on the clipboard put back.
// A window that never takes it leaves the text on the clipboard, and the caller is told so. One paste at a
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
    // The least wait between the chord and the restore, and the quiet kept after the window's last fetch.
    std::chrono::milliseconds before_restore{120};
    std::chrono::milliseconds echo_limit{100};  // how long the injection flag waits for the listener's echo
    // How long the chord waits for the user to let go of the keys of the hotkey that asked for it.
    std::chrono::milliseconds hands_limit{300};
    // How long the focused window has to take the text before it is left on the clipboard for the user.
    std::chrono::milliseconds fetch_limit{1500};
};

// How a program pastes by default.
enum class PasteChord { ctrl_v, ctrl_shift_v, shift_insert };
PasteChord paste_chord_for(const std::optional<std::string>& program);

// How a paste ended.
struct Pasted {
    // The focused window took the text: it asked for it after our keys.
    bool taken = false;
    // The text stays on the clipboard: kept there by the setting, or left for the user to paste because the
    // keys could not be typed or the window never took it.
    bool on_clipboard = false;
};

// An error when the clipboard could not be set: nothing was typed and nothing changed. When the window took
// the text and the setting does not keep it, what the user had on the clipboard (if anything) is put back.
Result<Pasted> paste_text(std::string_view text, std::atomic<bool>& injecting,
                          const PasteTiming& timing = {});

// The message shown when a paste could not set the clipboard.
inline constexpr std::string_view kClipboardFailedMessage = "Couldn't put the text on the clipboard";

// The lower-cased file name of the foreground window's program, and its title cut to 511 UTF-16 units;
// nothing when unreadable (an empty title counts as none).
std::optional<std::string> foreground_process_name();
std::optional<std::string> foreground_window_title();

// Pastes running or waiting for their turn.
std::size_t pastes_in_line();

// Terminals paste with Ctrl+Shift+V (xterm with Shift+Insert).
bool is_terminal(std::string_view program);

// The line logged when the focused window did not take the text.
inline constexpr std::string_view kNotTakenLine =
    "the focused window did not take the pasted text; transcript left on clipboard";

}  // namespace q::dictation
