#pragma once
// The user's hands under the test desktop. Keys go down on the display's own keyboard device and clicks on
// its own mouse, through XTEST's device requests from a connection of the test's own: the server takes them
// as it takes a real keyboard's and mouse's, from those devices and not from the XTEST keyboard the program
// types with, so the program has to tell them from its own keys as it does on a real desktop.
//
// Include it last: X11's macros (None, Status) break other headers.
#include "support/poll.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#undef Status

namespace q::testing {

class Hands {
  public:
    Hands() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const std::string_view name = info[i].name;
            const bool xtest = name.find(" XTEST ") != std::string_view::npos;
            if (info[i].use == XISlaveKeyboard && xtest && !xtest_keyboard_)
                xtest_keyboard_ = open(info[i].deviceid);
            if (info[i].use == XISlaveKeyboard && !xtest && !keyboard_) keyboard_ = open(info[i].deviceid);
            if (info[i].use == XISlavePointer && !xtest && !mouse_) mouse_ = open(info[i].deviceid);
        }
        XIFreeDeviceInfo(info);
    }
    ~Hands() {
        for (XDevice* dev : {keyboard_, mouse_, xtest_keyboard_})
            if (dev) XCloseDevice(d_, dev);
        if (d_) XCloseDisplay(d_);
    }
    Hands(const Hands&) = delete;
    Hands& operator=(const Hands&) = delete;

    bool ok() const { return d_ && keyboard_ && mouse_ && xtest_keyboard_; }

    // Esc pressed and let go until `heard` says it came through: the key listener is up.
    template <typename Heard>
    bool tap_escape_until(Heard heard) {
        return poll_until(kWorkDeadline, [&] {
            down(XK_Escape);
            up(XK_Escape);
            return heard();
        });
    }
    void down(KeySym sym) { key(sym, true); }
    void up(KeySym sym) { key(sym, false); }
    // A key by its place on the keyboard, its XKB name ("AB04": where a US keyboard has its V), whatever the
    // layout puts there.
    void down_at(std::string_view place) { key_code(code_at(place), true); }
    void up_at(std::string_view place) { key_code(code_at(place), false); }
    // The key code at that place (0 when the keyboard has none).
    KeyCode code_at(std::string_view place) {
        KeyCode found = 0;
        if (XkbDescPtr xkb = XkbGetMap(d_, 0, XkbUseCoreKbd)) {
            if (XkbGetNames(d_, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
                for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found; ++kc) {
                    const char* n = xkb->names->keys[kc].name;
                    if (std::string_view(n, strnlen(n, XkbKeyNameLength)) == place) found = static_cast<KeyCode>(kc);
                }
            }
            XkbFreeKeyboard(xkb, 0, True);
        }
        return found;
    }
    // A mouse button (1 to 3) pressed and let go.
    void click(unsigned button = 1) {
        XTestFakeDeviceButtonEvent(d_, mouse_, button, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceButtonEvent(d_, mouse_, button, False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }
    // A mouse button pressed or let go, as a drag does.
    void button(unsigned button, bool down) {
        XTestFakeDeviceButtonEvent(d_, mouse_, button, down ? True : False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }
    // A step of the wheel (4 up, 5 down). The display's mouse has three buttons, so the step comes from the
    // XTEST pointer; the program never moves the pointer, so nothing of its own comes from there.
    void wheel(unsigned button = 5) {
        XTestFakeButtonEvent(d_, button, True, CurrentTime);
        XTestFakeButtonEvent(d_, button, False, CurrentTime);
        XSync(d_, False);
    }
    // The pointer over the middle of a window.
    void point_into(unsigned long window) {
        XWindowAttributes a;
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(d_, window, &a) ||
            !XTranslateCoordinates(d_, window, DefaultRootWindow(d_), a.width / 2, a.height / 2, &x, &y, &child))
            return;
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XSync(d_, False);
    }

    // The keys left down, by name: every key the server has down, and any the XTEST keyboard still holds for
    // someone (it would swallow the next press of that key).
    std::vector<std::string> held() {
        std::vector<std::string> out;
        for (KeyCode kc : server_down()) out.push_back(name(kc));
        for (KeyCode kc : xtest_down()) out.push_back(name(kc) + " (held by the XTEST keyboard)");
        return out;
    }
    // Lets go of whatever `held` reports, so one failed round does not spoil the next.
    void let_go_of_everything() {
        for (KeyCode kc : server_down())
            XTestFakeDeviceKeyEvent(d_, keyboard_, kc, False, nullptr, 0, CurrentTime);
        XSync(d_, False);
        for (KeyCode kc : server_down()) XTestFakeKeyEvent(d_, kc, False, CurrentTime);
        for (KeyCode kc : xtest_down()) XTestFakeKeyEvent(d_, kc, False, CurrentTime);
        XSync(d_, False);
    }

  private:
    XDevice* open(XID id) { return XOpenDevice(d_, id); }
    std::set<KeyCode> server_down() {
        std::set<KeyCode> down;
        char map[32];
        XQueryKeymap(d_, map);
        for (int kc = 8; kc < 256; ++kc)
            if (map[kc / 8] & (1 << (kc % 8))) down.insert(static_cast<KeyCode>(kc));
        return down;
    }
    std::set<KeyCode> xtest_down() {
        std::set<KeyCode> down;
        XDeviceState* state = XQueryDeviceState(d_, xtest_keyboard_);
        if (!state) return down;
        XInputClass* c = state->data;
        for (int i = 0; i < state->num_classes; ++i) {
            if (c->c_class == KeyClass) {
                const auto* keys = reinterpret_cast<const XKeyState*>(c);
                for (int kc = 8; kc < 256; ++kc)
                    if (keys->keys[kc / 8] & (1 << (kc % 8))) down.insert(static_cast<KeyCode>(kc));
            }
            c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length);
        }
        XFreeDeviceState(state);
        return down;
    }
    void key(KeySym sym, bool press) { key_code(XKeysymToKeycode(d_, sym), press); }
    void key_code(KeyCode kc, bool press) {
        XTestFakeDeviceKeyEvent(d_, keyboard_, kc, press ? True : False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }
    std::string name(KeyCode kc) {
        const char* n = XKeysymToString(XkbKeycodeToKeysym(d_, kc, 0, 0));
        return n ? n : std::to_string(kc);
    }

    Display* d_;
    XDevice* keyboard_ = nullptr;
    XDevice* mouse_ = nullptr;
    XDevice* xtest_keyboard_ = nullptr;
};

}  // namespace q::testing
