// Key injection through XTEST on a connection of its own. Every event is announced to the key listener first,
// so the listener can tell its echo from the user's keys.
//
// The server keeps one down-or-up bit per key for all keyboards together: once we have let go of a key the
// user holds, it stays up until someone presses it again, and a press of ours then leaves our XTEST keyboard
// holding it (see x11_lent_keys.h). XInput2 raw events show what the hands do whatever the server does with
// the events, so while a chord is typed this connection watches them: a key the user let go of meanwhile is
// not pressed again, and one the user pressed meanwhile is put back down after our chord's release lifted it.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// Xlib's Status macro would clash with our Status type.
#undef Status

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/inject.h"
#include "platform/linux/x11_echo_mark.h"
#include "platform/linux/x11_keymap.h"
#include "platform/linux/x11_lent_keys.h"

namespace q::platform::inject {
namespace {

using Clock = std::chrono::steady_clock;

// Presses and releases of one key code.
struct Count {
    int presses = 0;
    int releases = 0;
};

class XTestInjector final : public Injector {
  public:
    bool wait_hands_off(std::chrono::milliseconds limit) override {
        std::lock_guard lock(mu_);
        if (auto d = display(); !d) return true;
        read_keymap();
        const auto deadline = Clock::now() + limit;
        while (true) {
            const std::set<KeyCode> held = held_keys();
            if (held.empty()) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }

    Status release_held_modifiers(std::span<const keys::Key> chord) override {
        std::lock_guard lock(mu_);
        if (closing_) return fail("the program is closing");
        if (auto d = display(); !d) return d;
        read_keymap();
        released_.clear();
        left_to_user_.clear();
        pressed_.clear();
        held_at_start_.clear();
        chord_mods_ = 0;
        ours_.clear();
        seen_.clear();
        watch(true);
        // The key state and the raw events come on this one connection, so what the hands did before the
        // snapshot is already in it and every event read from here on came after it.
        held_at_start_ = held_keys();
        discard_queued();
        std::set<KeyCode> keep;
        for (keys::Key key : chord) {
            if (auto kc = map_.code(key); kc && held_at_start_.count(static_cast<KeyCode>(*kc)))
                keep.insert(static_cast<KeyCode>(*kc));
        }
        Status status;
        auto release = [&](KeyCode kc) {
            keys::expect_synthetic(kc, false);
            if (!XTestFakeKeyEvent(dpy_, kc, False, CurrentTime)) status = fail("XTEST refused a key release");
            ++ours_[kc].releases;
        };
        // Keys our keyboard still holds for the user from an earlier chord: whatever the user does with them
        // now, ours lets go, or it would swallow our press below. Those the user still holds are down in the
        // snapshot and let go and given back like any other.
        x11::lent_keys().give_back_each([&](unsigned code) {
            const auto kc = static_cast<KeyCode>(code);
            if (keep.count(kc)) return false;  // stays down for the chord, and lent after it
            if (!held_at_start_.count(kc)) release(kc);
            return true;
        });
        for (KeyCode kc : held_at_start_) {
            if (keep.count(kc)) continue;
            release(kc);
            // A held V is only let go, so that ours can be typed; it is no modifier to give back.
            if (modifiers_.count(kc)) released_.insert(kc);
        }
        XSync(dpy_, False);
        in_chord_ = true;
        return status;
    }

    Status restore_modifiers() override {
        std::unique_lock lock(mu_);
        Status status = end_chord();
        lock.unlock();
        chord_ended_.notify_all();
        return status;
    }

    Status send(keys::Key key, bool press) override {
        std::lock_guard lock(mu_);
        // A chord begun before the program started to close may finish; nothing is typed once it has let go.
        if (gone_ || (closing_ && !in_chord_)) return fail("the program is closing");
        if (auto d = display(); !d) return d;
        const std::optional<KeyCode> found = code_of(key);
        if (!found) return fail("no key code for the key to inject");
        const KeyCode kc = *found;
        if (press)
            chord_mods_ |= mask_of(key);
        else
            chord_mods_ &= ~mask_of(key);
        if (press && down_now(kc)) {
            // A modifier the user holds (from before the chord, or pressed since the held ones were let go)
            // already does what ours would; pressing it again makes no event, and our release would then lift
            // the user's key. It is left to the user for the whole chord.
            if (modifiers_.count(kc)) {
                left_to_user_.insert(kc);
                return {};
            }
            // A letter still down would swallow our press: let it go first.
            keys::expect_synthetic(kc, false);
            if (!XTestFakeKeyEvent(dpy_, kc, False, CurrentTime)) return fail("XTEST refused the key event");
            ++ours_[kc].releases;
        }
        if (!press && left_to_user_.erase(kc)) return {};
        const bool letter = chord_letters_.count(kc) > 0;
        // The user may let go of a Ctrl or Shift they hold in the very moment our letter goes down, and the
        // server keeps one bit per key: the letter would then arrive bare and be typed. For the letter's
        // press the chord's modifiers are locked on, so it carries them whatever the hands do.
        if (letter && press) lock_chord_modifiers();
        keys::expect_synthetic(kc, press);
        if (!XTestFakeKeyEvent(dpy_, kc, press ? True : False, CurrentTime)) {
            unlock_chord_modifiers();
            return fail("XTEST refused the key event");
        }
        if (press) {
            ++ours_[kc].presses;
            down_by_chord_.insert(kc);
            if (modifiers_.count(kc)) pressed_.insert(kc);
        } else {
            ++ours_[kc].releases;
            down_by_chord_.erase(kc);
        }
        if (letter && !press) unlock_chord_modifiers();
        XSync(dpy_, False);
        return {};
    }

    bool wait_seen(std::chrono::milliseconds limit) override {
        {
            std::lock_guard lock(mu_);
            const Window listener = x11::echo_window();
            if (!dpy_ || !listener) return true;
            x11::send_echo_mark(dpy_, listener, keys::last_announced());
        }
        return keys::wait_synthetic_seen(limit);
    }

    void end_paste() override {
        std::lock_guard lock(mu_);
        give_back_borrowed();
    }

    void let_go_of_everything(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        closing_ = true;
        chord_ended_.wait_for(lock, limit, [&] { return !in_chord_; });
        if (!dpy_) return;  // never typed, so it holds nothing
        unlock_chord_modifiers();
        for (KeyCode kc : down_by_chord_) (void)XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
        down_by_chord_.clear();
        x11::lent_keys().give_back_each([&](unsigned code) {
            (void)XTestFakeKeyEvent(dpy_, static_cast<KeyCode>(code), False, CurrentTime);
            return true;
        });
        give_back_borrowed();
        XSync(dpy_, False);
        gone_ = true;
    }

  private:
    static unsigned int mask_of(keys::Key key) {
        if (key == keys::Key::left_ctrl) return ControlMask;
        if (key == keys::Key::left_shift) return ShiftMask;
        return 0;
    }

    // The lock is held.
    Status end_chord() {
        if (!dpy_) return {};
        unlock_chord_modifiers();
        in_chord_ = false;
        Status status;
        // A chord stopped midway lets go at once of what it pressed.
        for (KeyCode kc : down_by_chord_) {
            keys::expect_synthetic(kc, false);
            if (!XTestFakeKeyEvent(dpy_, kc, False, CurrentTime)) status = fail("XTEST refused a key release");
            ++ours_[kc].releases;
        }
        if (!down_by_chord_.empty()) XSync(dpy_, False);
        down_by_chord_.clear();
        left_to_user_.clear();
        // Once the program has let go of everything on its way out, nothing is pressed again.
        if (gone_ || (released_.empty() && pressed_.empty())) {
            watch(false);
            return status;
        }
        std::set<KeyCode> candidates = released_;
        candidates.insert(pressed_.begin(), pressed_.end());
        std::vector<KeyCode> pressed_again;
        for (KeyCode kc : candidates) {
            if (!hands_hold(kc) || down_now(kc)) continue;
            x11::lent_keys().lend(kc, [&] {
                keys::expect_synthetic(kc, true);
                if (!XTestFakeKeyEvent(dpy_, kc, True, CurrentTime)) {
                    status = fail("XTEST refused a key press");
                    return false;
                }
                ++ours_[kc].presses;
                XSync(dpy_, False);
                return true;
            });
            pressed_again.push_back(kc);
        }
        // A release the hands made just before our press went by unseen by the server, and our press then
        // left the key down: look again, and let it go.
        for (KeyCode kc : pressed_again) {
            if (hands_hold(kc) || !down_now(kc)) continue;
            x11::lent_keys().give_back(kc, [&](unsigned) {
                keys::expect_synthetic(kc, false);
                (void)XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
                ++ours_[kc].releases;
                XSync(dpy_, False);
            });
        }
        watch(false);
        released_.clear();
        pressed_.clear();
        return status;
    }

    // The layout may have changed since the last paste: its modifier keys and the codes of the chord's keys
    // are read again.
    void read_keymap() {
        map_ = x11::KeyMap::read(dpy_);
        modifiers_.clear();
        for (unsigned code : map_.modifiers()) modifiers_.insert(static_cast<KeyCode>(code));
        chord_letters_.clear();
        for (keys::Key key : {keys::Key::v, keys::Key::insert})
            if (auto kc = map_.code(key)) chord_letters_.insert(static_cast<KeyCode>(*kc));
        if (borrowed_) chord_letters_.insert(*borrowed_);
    }

    // The code that types `key` now. A layout without a V (one with no Latin letters) lends one of its unused
    // codes the V for the paste, as the window then reads Ctrl+V whatever the layout.
    std::optional<KeyCode> code_of(keys::Key key) {
        if (key == keys::Key::v && borrowed_) return borrowed_;
        if (auto kc = map_.code(key)) return static_cast<KeyCode>(*kc);
        if (key != keys::Key::v) return std::nullopt;
        const std::optional<unsigned> spare = map_.spare();
        if (!spare) return std::nullopt;
        KeySym v[2] = {XK_v, XK_V};
        XChangeKeyboardMapping(dpy_, static_cast<int>(*spare), 2, v, 1);
        XSync(dpy_, False);
        borrowed_ = static_cast<KeyCode>(*spare);
        chord_letters_.insert(*borrowed_);
        return borrowed_;
    }

    // The lock is held. Only once the window has read our keys: it reads what they mean from the server's map
    // when it gets to them.
    void give_back_borrowed() {
        if (!borrowed_ || !dpy_) return;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(dpy_, *borrowed_, 1, &none, 1);
        XSync(dpy_, False);
        chord_letters_.erase(*borrowed_);
        borrowed_.reset();
    }

    // Locks the chord's modifiers (pressed by us or left to the user) that were not locked already.
    void lock_chord_modifiers() {
        XkbStateRec state;
        if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return;
        locked_ = chord_mods_ & ~static_cast<unsigned int>(state.locked_mods);
        if (locked_) XkbLockModifiers(dpy_, XkbUseCoreKbd, locked_, locked_);
    }

    void unlock_chord_modifiers() {
        if (!locked_) return;
        XkbLockModifiers(dpy_, XkbUseCoreKbd, locked_, 0);
        locked_ = 0;
        XSync(dpy_, False);
    }

    Status display() {
        if (dpy_) return {};
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return fail("cannot open the X display");
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(dpy_, &event, &error, &major, &minor)) {
            XCloseDisplay(dpy_);
            dpy_ = nullptr;
            return fail("the X server has no XTEST extension");
        }
        int xi_major = 2, xi_minor = 2;
        has_raw_ = XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &error) &&
                   XIQueryVersion(dpy_, &xi_major, &xi_minor) == Success;
        return {};
    }

    // The modifiers and chord letters the server has down, in one round trip on this connection.
    std::set<KeyCode> held_keys() {
        char map[32];
        XQueryKeymap(dpy_, map);
        std::set<KeyCode> held;
        for (const std::set<KeyCode>* group : {&modifiers_, &chord_letters_}) {
            for (KeyCode kc : *group)
                if (map[kc / 8] & (1 << (kc % 8))) held.insert(kc);
        }
        return held;
    }

    bool down_now(KeyCode kc) {
        char map[32];
        XQueryKeymap(dpy_, map);
        count_raw();
        return map[kc / 8] & (1 << (kc % 8));
    }

    // Whether the hands hold a key now: down at the start of the chord or not, and every raw press and
    // release of it since then, less our own, is the user's.
    bool hands_hold(KeyCode kc) {
        // Without raw events nothing tells; a key let go is taken as still held, as it most often is.
        if (!watching_) return held_at_start_.count(kc) > 0;
        XSync(dpy_, False);
        count_raw();
        const Count seen = seen_[kc];
        const Count ours = ours_[kc];
        const int presses = seen.presses - ours.presses;
        const int releases = seen.releases - ours.releases;
        return (held_at_start_.count(kc) ? 1 : 0) + presses - releases > 0;
    }

    void watch(bool on) {
        if (!has_raw_ || watching_ == on) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
        XSync(dpy_, False);
        watching_ = on;
        if (!on) discard_queued();
    }

    void discard_queued() {
        while (XEventsQueued(dpy_, QueuedAlready) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (XGetEventData(dpy_, &e.xcookie)) XFreeEventData(dpy_, &e.xcookie);
        }
    }

    // Counts the raw key events that have arrived so far.
    void count_raw() {
        while (XEventsQueued(dpy_, QueuedAlready) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            XGenericEventCookie* cookie = &e.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
            if (!XGetEventData(dpy_, cookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (cookie->evtype == XI_RawKeyPress) ++seen_[static_cast<KeyCode>(raw->detail)].presses;
            if (cookie->evtype == XI_RawKeyRelease) ++seen_[static_cast<KeyCode>(raw->detail)].releases;
            XFreeEventData(dpy_, cookie);
        }
    }

    std::mutex mu_;
    std::condition_variable chord_ended_;
    Display* dpy_ = nullptr;
    int xi_opcode_ = 0;
    bool has_raw_ = false;
    bool watching_ = false;
    bool in_chord_ = false;
    bool closing_ = false;
    bool gone_ = false;  // let go of everything at exit
    unsigned int chord_mods_ = 0;  // the modifier bits the chord typed so far holds
    unsigned int locked_ = 0;      // modifier bits we locked for the letter of the chord
    x11::KeyMap map_;
    std::set<KeyCode> modifiers_;
    std::set<KeyCode> chord_letters_;
    std::optional<KeyCode> borrowed_;  // an unused code lent the V for this paste
    std::set<KeyCode> held_at_start_;  // modifiers and chord letters down when the chord began
    std::set<KeyCode> released_;       // modifiers we let go of that the user held
    std::set<KeyCode> pressed_;        // modifiers the chord pressed itself
    std::set<KeyCode> down_by_chord_;  // keys the chord pressed and has not let go of yet
    std::set<KeyCode> left_to_user_;
    std::map<KeyCode, Count> ours_;  // our own events since the chord began
    std::map<KeyCode, Count> seen_;  // every raw event since the chord began
};

}  // namespace

namespace {
XTestInjector& the_system_injector() {
    static XTestInjector injector;
    return injector;
}
}  // namespace

Injector& system_injector() { return the_system_injector(); }

void let_go_of_everything(std::chrono::milliseconds limit) { the_system_injector().let_go_of_everything(limit); }

}  // namespace q::platform::inject
