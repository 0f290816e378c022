// Global keys on X11 from XInput2 raw events on the root window: every key press and release and every mouse
// button and wheel step of every device, each with the device it came from and the server's time of it. The
// server reports a raw event whatever it then does with the event, and whoever holds a grab: the press of a
// key that another keyboard holds already, the release of a key our paste chord let go of. So the key handler
// hears what the hands did, even while the program types.
//
// Our own keys come from the XTEST keyboard. An event from an XTEST device is ours when the injector
// announced that key code and direction; anything else (a real keyboard, or someone else's XTEST: xdotool, a
// remote desktop, an on-screen keyboard) is the user's, announced or not. What a key means comes from the
// layout the server has now (x11_keymap.h), read again whenever it changes.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
// Xlib's Status macro would clash with our Status type.
#undef Status

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "platform/linux/x11_echo_mark.h"
#include "platform/linux/x11_keymap.h"
#include "platform/linux/x11_keys_raw.h"
#include "platform/linux/x11_lent_keys.h"

namespace q::platform::x11 {

bool scrolled(const std::vector<int>& scroll_valuators, const XIRawEvent& raw) {
    const double* value = raw.raw_values;
    for (int i = 0; i < raw.valuators.mask_len * 8; ++i) {
        if (!XIMaskIsSet(raw.valuators.mask, i)) continue;
        const double v = *value++;
        if (v != 0.0 &&
            std::find(scroll_valuators.begin(), scroll_valuators.end(), i) != scroll_valuators.end())
            return true;
    }
    return false;
}

}  // namespace q::platform::x11

namespace q::platform::keys {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};

bool is_xtest(Display* d, const XIDeviceInfo& dev, Atom xtest_property) {
    if (xtest_property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const bool read = XIGetProperty(d, dev.deviceid, xtest_property, 0, 1, False, AnyPropertyType, &type,
                                        &format, &count, &left, &data) == Success;
        const bool flagged = read && count > 0 && format == 8 && data && data[0] != 0;
        if (data) XFree(data);
        if (read && type != None) return flagged;
    }
    // Servers without the property name their XTEST devices after the master's.
    const std::string_view name = dev.name ? dev.name : "";
    return name.ends_with(" XTEST keyboard") || name.ends_with(" XTEST pointer");
}

class Listener {
  public:
    Listener(Display* d, int opcode, int xkb_event, const KeyCallback& on_key)
        : d_(d), opcode_(opcode), xkb_event_(xkb_event), on_key_(on_key) {
        query_devices();
        select();
        XkbSelectEvents(d_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        map_ = x11::KeyMap::read(d_);
        mark_atom_ = XInternAtom(d_, x11::kEchoMarkAtom, False);
        XSetWindowAttributes a{};
        window_ = XCreateWindow(d_, DefaultRootWindow(d_), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &a);
        XSync(d_, False);
        x11::echo_window() = window_;
        keys::set_listening(true);
    }
    // The window goes with the connection.
    ~Listener() {
        keys::set_listening(false);
        x11::echo_window() = 0;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void handle(XEvent& ev) {
        if (ev.type == ClientMessage && ev.xclient.message_type == mark_atom_) {
            mark(ev.xclient);
            return;
        }
        if (ev.type == xkb_event_) {
            const int kind = reinterpret_cast<const XkbAnyEvent*>(&ev)->xkb_type;
            if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) map_dirty_ = true;
            return;
        }
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_) return;
        if (!XGetEventData(d_, cookie)) return;
        switch (cookie->evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease:
                key(*static_cast<const XIRawEvent*>(cookie->data), cookie->evtype == XI_RawKeyPress);
                break;
            // A button let go counts too: a Ctrl+drag has its button down before Ctrl, and lets go while Ctrl
            // is held.
            case XI_RawButtonPress:
            case XI_RawButtonRelease: {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                on_key_(KeyEvent{true, Key::pointer, static_cast<std::uint32_t>(raw->detail), false,
                                 static_cast<std::uint32_t>(raw->time)});
                break;
            }
            case XI_RawMotion: {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                auto it = scrolling_.find(raw->sourceid);
                if (it != scrolling_.end() && x11::scrolled(it->second, *raw))
                    on_key_(KeyEvent{true, Key::pointer, 0, false, static_cast<std::uint32_t>(raw->time)});
                break;
            }
            case XI_HierarchyChanged:
                query_devices();
                break;
            case XI_DeviceChanged:
                if (static_cast<const XIDeviceChangedEvent*>(cookie->data)->reason == XIDeviceChange)
                    query_devices();
                break;
            default:
                break;
        }
        XFreeEventData(d_, cookie);
    }

  private:
    void mark(const XClientMessageEvent& m) {
        if (m.data.l[2] != 0) {
            // Our own release of a key lent to the user has come back, or never will.
            own_releases_.clear();
            return;
        }
        const std::uint64_t place = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.data.l[1])) << 32) |
                                    static_cast<std::uint32_t>(m.data.l[0]);
        keys::passed_synthetic(place);
    }

    void key(const XIRawEvent& raw, bool press) {
        if (map_dirty_) {
            map_ = x11::KeyMap::read(d_);
            map_dirty_ = false;
        }
        const auto code = static_cast<unsigned>(raw.detail);
        KeyEvent event{press, map_.key(code), code, false, static_cast<std::uint32_t>(raw.time)};
        const bool from_xtest = xtest_.count(raw.sourceid) > 0;
        if (from_xtest && (own_echo(code, press) || keys::is_expected_synthetic(code, press))) {
            event.synthetic = true;
            on_key_(event);
            keys::synthetic_handled();
            return;
        }
        std::set<unsigned>& down = held_[raw.sourceid];
        if (press) {
            down.insert(code);
        } else if (!down.erase(code)) {
            // xdotool sends every release of a modifier twice; a key held since before we listened has no
            // press the handler saw either.
            return;
        } else if (from_xtest) {
            // Let go on the device that holds it for the user: nothing of ours is left down.
            x11::lent_keys().forget(code);
        } else {
            x11::lent_keys().give_back(code, [&](unsigned c) {
                own_releases_.insert(c);
                XTestFakeKeyEvent(d_, c, False, CurrentTime);
                x11::send_echo_mark(d_, window_, 0, true);
            });
        }
        watch_wheel();
        on_key_(event);
    }

    // The release this listener sent for a key lent to the user, coming back.
    bool own_echo(unsigned code, bool press) {
        if (press) return false;
        auto it = own_releases_.find(code);
        if (it == own_releases_.end()) return false;
        own_releases_.erase(it);
        return true;
    }

    // Smooth wheels report scrolling only as motion of their scroll valuators, and every move of the mouse is
    // motion too: it is listened to only while the user holds a key, the only time a wheel step matters.
    void watch_wheel() {
        bool any = false;
        for (const auto& [source, codes] : held_) any = any || !codes.empty();
        if (any == motion_) return;
        motion_ = any;
        select();
    }

    void select() {
        unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(raw, XI_RawKeyPress);
        XISetMask(raw, XI_RawKeyRelease);
        XISetMask(raw, XI_RawButtonPress);
        XISetMask(raw, XI_RawButtonRelease);
        if (motion_) XISetMask(raw, XI_RawMotion);
        unsigned char devices[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(devices, XI_HierarchyChanged);
        XISetMask(devices, XI_DeviceChanged);
        // Raw events of the masters carry the device each came from; those of the slaves would come twice.
        XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof raw), raw},
                                {XIAllDevices, static_cast<int>(sizeof devices), devices}};
        XISelectEvents(d_, DefaultRootWindow(d_), masks, 2);
        XFlush(d_);
    }

    void query_devices() {
        xtest_.clear();
        scrolling_.clear();
        const Atom property = XInternAtom(d_, "XTEST Device", True);
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& dev = info[i];
            if (is_xtest(d_, dev, property)) xtest_.insert(dev.deviceid);
            for (int c = 0; c < dev.num_classes; ++c) {
                if (dev.classes[c]->type == XIScrollClass)
                    scrolling_[dev.deviceid].push_back(
                        reinterpret_cast<const XIScrollClassInfo*>(dev.classes[c])->number);
            }
        }
        if (info) XIFreeDeviceInfo(info);
    }

    Display* d_;
    int opcode_;
    int xkb_event_;
    const KeyCallback& on_key_;
    x11::KeyMap map_;
    bool map_dirty_ = false;
    Atom mark_atom_ = None;
    Window window_ = 0;
    std::multiset<unsigned> own_releases_;
    std::set<int> xtest_;
    std::map<int, std::vector<int>> scrolling_;  // a pointer's scroll valuators
    std::map<int, std::set<unsigned>> held_;     // the keys each device holds, as the user's events say
    bool motion_ = false;
};

}  // namespace

Status listen_global_keys(const KeyCallback& on_key) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return fail("keyboard hook: cannot open the X display");
    Display* d = display.get();
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
        return fail("keyboard hook: the X server has no XInput 2.2 extension");
    int xtest_event = 0, xtest_error = 0, xtest_major = 0, xtest_minor = 0;
    if (!XTestQueryExtension(d, &xtest_event, &xtest_error, &xtest_major, &xtest_minor))
        return fail("keyboard hook: the X server has no XTEST extension");
    int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor))
        return fail("keyboard hook: the X server has no XKEYBOARD extension");

    Listener listener(d, opcode, xkb_event, on_key);
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    while (true) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            listener.handle(ev);
        }
        fd.revents = 0;
        if (::poll(&fd, 1, -1) < 0) continue;
        if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
    return fail("keyboard hook: the X display went away");
}

}  // namespace q::platform::keys
