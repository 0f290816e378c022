#pragma once
// A mark sent behind the injector's own key events. The server makes the raw events of an XTEST request while
// it carries the request out, so a client message the same connection sends next reaches the key listener
// after every echo those requests made: once the listener reads the mark, an echo not seen yet never comes.
// Nothing in it runs on time: a listener that is held up reads the echoes and the mark late, and in order.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>

namespace q::platform::x11 {

inline constexpr const char* kEchoMarkAtom = "_QUILLOMAT_ECHO_MARK";

// The key listener's own window, where marks arrive; 0 while no listener runs.
inline std::atomic<Window>& echo_window() {
    static std::atomic<Window> window{0};
    return window;
}

// Sends, on `d`, a mark behind what `d` sent so far; `place` is the newest announcement it covers.
inline void send_echo_mark(Display* d, Window window, std::uint64_t place, bool own = false) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, kEchoMarkAtom, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(place & 0xffffffffu);
    ev.xclient.data.l[1] = static_cast<long>(place >> 32);
    ev.xclient.data.l[2] = own ? 1 : 0;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
}

}  // namespace q::platform::x11
