#include "dictation/paste.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/inject.h"
#include "settings/store.h"

namespace q::dictation {
namespace {

using platform::keys::Key;

constexpr std::string_view kTerminals[] = {"xterm",
                                           "gnome-terminal-server",
                                           "gnome-terminal",
                                           "konsole",
                                           "alacritty",
                                           "kitty",
                                           "wezterm",
                                           "wezterm-gui",
                                           "foot",
                                           "tilix",
                                           "xfce4-terminal",
                                           "wt.exe",
                                           "cmd.exe",
                                           "conhost.exe",
                                           "alacritty.exe",
                                           "wezterm-gui.exe",
                                           "windowsterminal.exe",
                                           "powershell.exe",
                                           "pwsh.exe"};

// A ticket lock: pastes run one at a time, in the order their callers asked.
class PasteQueue {
  public:
    void enter() {
        std::unique_lock lock(mu_);
        const std::uint64_t mine = next_++;
        turn_.wait(lock, [&] { return serving_ == mine; });
    }
    std::size_t in_line() {
        std::lock_guard lock(mu_);
        return static_cast<std::size_t>(next_ - serving_);
    }
    void leave() {
        {
            std::lock_guard lock(mu_);
            ++serving_;
        }
        turn_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

PasteQueue& paste_queue() {
    static PasteQueue q;
    return q;
}

struct InTurn {
    InTurn() { paste_queue().enter(); }
    ~InTurn() { paste_queue().leave(); }
};

// Types the chord, waiting after each event. Stops at the first refused event.
Status type_paste_chord(bool terminal, const PasteTiming& timing) {
    auto& inj = platform::inject::injector();
    // A modifier the user still holds would turn Ctrl+V into another chord.
    if (auto released = inj.release_held_modifiers(); !released) return released;
    std::vector<std::pair<Key, bool>> chord = {{Key::left_ctrl, true}};
    if (terminal) chord.push_back({Key::left_shift, true});
    chord.push_back({Key::v, true});
    chord.push_back({Key::v, false});
    if (terminal) chord.push_back({Key::left_shift, false});
    chord.push_back({Key::left_ctrl, false});
    Status typed;
    for (auto [key, press] : chord) {
        typed = inj.send(key, press);
        if (!typed) break;
        std::this_thread::sleep_for(timing.between_keys);
    }
    // The keys go back down even after a refused event: the user still holds them.
    Status restored = inj.restore_modifiers();
    return typed ? restored : typed;
}

}  // namespace

std::size_t pastes_in_line() {
    return paste_queue().in_line();
}

bool is_terminal(std::string_view program) {
    return std::find(std::begin(kTerminals), std::end(kTerminals), text::ascii_lower(program)) !=
           std::end(kTerminals);
}

Result<bool> paste_text(std::string_view text, std::atomic<bool>& injecting, const PasteTiming& timing) {
    InTurn turn;
    const bool keep = settings::settings_snapshot().keepTranscriptOnClipboard;
    auto& board = platform::clipboard::clipboard();
    std::optional<std::string> saved = board.text();
    if (auto set = board.set_text(text); !set) {
        log::error("failed to set clipboard: {}", set.error());
        return fail(std::string(kClipboardFailedMessage));
    }
    std::this_thread::sleep_for(timing.before_keys);
    const auto program = foreground_process_name();
    const bool terminal = program && is_terminal(*program);

    injecting.exchange(true);
    Status typed = type_paste_chord(terminal, timing);
    // The flag comes down only once the listener has seen our own events, so none of them reaches the key
    // handler as the user's.
    platform::inject::injector().wait_seen(timing.echo_limit);
    injecting.exchange(false);

    if (!typed) {
        log::error("paste simulation failed ({}); transcript left on clipboard for manual paste",
                   typed.error());
        return true;
    }
    if (keep) return true;
    std::this_thread::sleep_for(timing.before_restore);
    if (saved) (void)board.set_text(*saved);
    return false;
}

std::optional<std::string> foreground_process_name() {
    auto name = platform::foreground::probe().program_file();
    if (!name || name->empty()) return std::nullopt;
    std::string base = *name;
    if (auto slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
    if (base.empty()) return std::nullopt;
    return text::ascii_lower(text::sanitize_utf8(base));
}

std::optional<std::string> foreground_window_title() {
    auto title = platform::foreground::probe().title();
    if (!title || title->empty()) return std::nullopt;
    return platform::foreground::cut_title(*title);
}

}  // namespace q::dictation
