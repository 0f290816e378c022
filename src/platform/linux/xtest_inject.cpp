// Key injection through XTEST on a connection of its own. Every event is announced to the key listener first,
// so the listener can tell its echo from the user's keys.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's Status macro would clash with our Status type.
#undef Status

#include <mutex>
#include <set>
#include <vector>

#include "platform/inject.h"
#include "platform/linux/x11_key_names.h"

namespace q::platform::inject {
namespace {

class XTestInjector final : public Injector {
  public:
    Status release_held_modifiers() override {
        std::lock_guard lock(mu_);
        if (auto d = display(); !d) return d;
        char held[32];
        XQueryKeymap(dpy_, held);
        XModifierKeymap* map = XGetModifierMapping(dpy_);
        if (!map) return fail("cannot read the modifier mapping");
        std::set<KeyCode> codes;
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode kc = map->modifiermap[i];
            if (kc && (held[kc / 8] & (1 << (kc % 8)))) codes.insert(kc);
        }
        XFreeModifiermap(map);
        released_.clear();
        left_to_user_.clear();
        for (KeyCode kc : codes) {
            keys::expect_synthetic(x11::key_of(XkbKeycodeToKeysym(dpy_, kc, 0, 0)), false);
            if (!XTestFakeKeyEvent(dpy_, kc, False, CurrentTime)) return fail("XTEST refused a key release");
            released_.push_back(kc);
        }
        XSync(dpy_, False);
        return {};
    }

    bool key_is_down(KeyCode kc) {
        char held[32];
        XQueryKeymap(dpy_, held);
        return held[kc / 8] & (1 << (kc % 8));
    }

    Status restore_modifiers() override {
        std::lock_guard lock(mu_);
        if (released_.empty()) return {};
        if (auto d = display(); !d) return d;
        std::vector<KeyCode> again;
        again.swap(released_);
        for (KeyCode kc : again) {
            keys::expect_synthetic(x11::key_of(XkbKeycodeToKeysym(dpy_, kc, 0, 0)), true);
            if (!XTestFakeKeyEvent(dpy_, kc, True, CurrentTime)) return fail("XTEST refused a key press");
        }
        XSync(dpy_, False);
        return {};
    }

    Status send(keys::Key key, bool press) override {
        std::lock_guard lock(mu_);
        if (auto d = display(); !d) return d;
        const KeyCode kc = XKeysymToKeycode(dpy_, x11::sym_of(key));
        if (!kc) return fail("no key code for the key to inject");
        // The user may have pressed the key since the held modifiers were let go. Pressing it again would
        // make no event (the echo we wait for would be the user's own press), and our release would then lift
        // the user's key for good; so a key found down is left to the user for the whole chord.
        if (press && key_is_down(kc)) {
            left_to_user_.insert(kc);
            return {};
        }
        if (!press && left_to_user_.erase(kc)) return {};
        keys::expect_synthetic(key, press);
        if (!XTestFakeKeyEvent(dpy_, kc, press ? True : False, CurrentTime))
            return fail("XTEST refused the key event");
        XSync(dpy_, False);
        return {};
    }

    bool wait_seen(std::chrono::milliseconds limit) override { return keys::wait_synthetic_seen(limit); }

  private:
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
        return {};
    }

    std::mutex mu_;
    Display* dpy_ = nullptr;
    std::vector<KeyCode> released_;
    std::set<KeyCode> left_to_user_;
};

}  // namespace

Injector& system_injector() {
    static XTestInjector injector;
    return injector;
}

}  // namespace q::platform::inject
