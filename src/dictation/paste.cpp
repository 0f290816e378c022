#include "dictation/paste.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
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

using platform::clipboard::Selection;
using Clock = std::chrono::steady_clock;

// Types the chord, waiting after each event. Stops at the first refused event.
Status type_paste_chord(PasteChord chord, const PasteTiming& timing) {
    auto& inj = platform::inject::injector();
    std::vector<std::pair<Key, bool>> keys;
    std::vector<Key> modifiers;
    switch (chord) {
        case PasteChord::ctrl_v:
            keys = {{Key::left_ctrl, true}, {Key::v, true}, {Key::v, false}, {Key::left_ctrl, false}};
            modifiers = {Key::left_ctrl};
            break;
        case PasteChord::ctrl_shift_v:
            keys = {{Key::left_ctrl, true}, {Key::left_shift, true},  {Key::v, true},
                    {Key::v, false},        {Key::left_shift, false}, {Key::left_ctrl, false}};
            modifiers = {Key::left_ctrl, Key::left_shift};
            break;
        case PasteChord::shift_insert:
            keys = {{Key::left_shift, true}, {Key::insert, true}, {Key::insert, false}, {Key::left_shift, false}};
            modifiers = {Key::left_shift};
            break;
    }
    // A modifier the user still holds would turn Ctrl+V into another chord; one the chord uses itself (the
    // Left Ctrl of the next dictation) stays down.
    Status typed = inj.release_held_modifiers(modifiers);
    for (std::size_t i = 0; typed && i < keys.size(); ++i) {
        typed = inj.send(keys[i].first, keys[i].second);
        if (typed) std::this_thread::sleep_for(timing.between_keys);
    }
    // Even after a refused event: what the chord pressed is let go at once, and the keys the user still holds
    // go back down.
    Status restored = inj.restore_modifiers();
    return typed ? restored : typed;
}

// How many times each program fetched the text in one paste. Some fetch it twice (Chromium: once when the keys
// arrive, again when the page inserts it), and on a busy machine the second fetch can come long after the
// first: giving the user's clipboard back in between would paste that instead.
struct FetchHabits {
    std::mutex mu;
    std::map<std::string, std::size_t> most;
};

FetchHabits& habits() {
    static FetchHabits h;
    return h;
}

// The focused program's fetches of the selection since the chord, and when the last one came. Fetches by
// other programs (a clipboard manager) do not count.
struct Fetched {
    std::size_t count = 0;
    std::optional<Clock::time_point> last;
};

Fetched fetched_since(Selection which, const std::optional<std::string>& program, Clock::time_point chord) {
    Fetched out;
    for (const auto& f : platform::clipboard::clipboard().fetches(which)) {
        if (f.at < chord) continue;
        if (program && f.program && text::ascii_lower(*f.program) != *program) continue;
        ++out.count;
        if (!out.last || f.at > *out.last) out.last = f.at;
    }
    return out;
}

// Whether the focused program took the text after the chord, waiting then until it fetched as many times as
// it does in a paste and its fetches have been quiet for the restore margin (at least that long after the
// chord; a program not seen before gets four margins).
bool window_took_text(Selection which, const std::optional<std::string>& program, Clock::time_point chord,
                      const PasteTiming& timing) {
    const std::string who = program.value_or("");
    std::size_t wanted = 1;
    auto quiet = timing.before_restore * 4;
    {
        std::lock_guard lock(habits().mu);
        if (auto it = habits().most.find(who); it != habits().most.end()) {
            wanted = it->second;
            quiet = timing.before_restore;
        }
    }
    const auto first_limit = chord + timing.fetch_limit;
    const auto last_limit = first_limit + timing.fetch_limit;
    while (true) {
        const auto [count, last] = fetched_since(which, program, chord);
        const auto now = Clock::now();
        const bool all_in = count >= wanted || now >= first_limit;
        const bool settled = last && all_in && now >= std::max(*last, chord) + quiet;
        if (settled || (last && now >= last_limit)) {
            std::lock_guard lock(habits().mu);
            auto& most = habits().most[who];
            most = std::max(most, count);
            return true;
        }
        if (!last && now >= first_limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the focused program fetched the text after the chord at all, within the fetch limit. Enough when
// nothing is put back afterwards.
bool window_fetched(Selection which, const std::optional<std::string>& program, Clock::time_point chord,
                    const PasteTiming& timing) {
    while (fetched_since(which, program, chord).count == 0) {
        if (Clock::now() >= chord + timing.fetch_limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

std::size_t pastes_in_line() {
    return paste_queue().in_line();
}

bool is_terminal(std::string_view program) {
    return std::find(std::begin(kTerminals), std::end(kTerminals), text::ascii_lower(program)) !=
           std::end(kTerminals);
}

PasteChord paste_chord_for(const std::optional<std::string>& program) {
    if (!program) return PasteChord::ctrl_v;
    // xterm binds no key to the clipboard; Shift+Insert pastes the primary selection.
    if (text::ascii_lower(*program) == "xterm") return PasteChord::shift_insert;
    return is_terminal(*program) ? PasteChord::ctrl_shift_v : PasteChord::ctrl_v;
}

Result<Pasted> paste_text(std::string_view text, std::atomic<bool>& injecting, const PasteTiming& timing) {
    InTurn turn;
    const bool keep = settings::settings_snapshot().keepTranscriptOnClipboard;
    auto& board = platform::clipboard::clipboard();
    const auto program = foreground_process_name();
    const PasteChord chord = paste_chord_for(program);
    const Selection which = chord == PasteChord::shift_insert ? Selection::primary : Selection::clipboard;
    // What cannot be read cannot be put back; the text then stays, as after an empty clipboard.
    platform::clipboard::Contents saved;
    if (auto read = board.save(which)) saved = std::move(*read);
    if (auto set = board.set_text(which, text); !set) {
        log::error("failed to set clipboard: {}", set.error());
        return fail(std::string(kClipboardFailedMessage));
    }
    std::this_thread::sleep_for(timing.before_keys);
    // The hotkey that asked for this paste is usually still under the user's fingers.
    platform::inject::injector().wait_hands_off(timing.hands_limit);

    const auto chord_start = Clock::now();
    injecting.exchange(true);
    Status typed = type_paste_chord(chord, timing);
    // The flag comes down once the listener is past our own events.
    platform::inject::injector().wait_seen(timing.echo_limit);
    injecting.exchange(false);
    // Whatever the chord borrowed from the layout stays until the window has read the keys.
    struct EndPaste {
        ~EndPaste() { platform::inject::injector().end_paste(); }
    } end_paste;

    // From here on the text must end on the clipboard unless the window took it.
    auto leave_on_clipboard = [&](bool taken) -> Result<Pasted> {
        if (which == Selection::clipboard) return Pasted{taken, true};
        (void)board.restore(which, saved);
        if (auto set = board.set_text(Selection::clipboard, text); !set) {
            log::error("failed to set clipboard: {}", set.error());
            return fail(std::string(kClipboardFailedMessage));
        }
        return Pasted{taken, true};
    };
    if (!typed) {
        log::error("paste simulation failed ({}); transcript left on clipboard for manual paste",
                   typed.error());
        return leave_on_clipboard(false);
    }
    // Kept on the clipboard, nothing is put back: whether the window took it is all there is to learn.
    const bool taken = keep && which == Selection::clipboard
                           ? window_fetched(which, program, chord_start, timing)
                           : window_took_text(which, program, chord_start, timing);
    if (!taken) log::info("{}", kNotTakenLine);
    if (!taken || keep) return leave_on_clipboard(taken);
    (void)board.restore(which, saved);
    return Pasted{true, false};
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
