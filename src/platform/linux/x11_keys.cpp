// Global keys on X11: the RECORD extension reports every key press and release the server handles, from any
// client, our own XTEST events included. Two connections, as RECORD wants: one to create the context, one
// that the enabled context streams its data on.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>
// Xlib's Status macro would clash with our Status type.
#undef Status

#include <memory>

#include "core/format.h"
#include "platform/keys.h"
#include "platform/linux/x11_key_names.h"

namespace q::platform::keys {
namespace {

struct Listening {
    Display* control = nullptr;
    const KeyCallback* on_key = nullptr;
};

void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* l = reinterpret_cast<Listening*>(closure);
    if (data->category == XRecordFromServer && data->data_len > 0) {
        const unsigned char* bytes = data->data;
        const int type = bytes[0] & 0x7f;
        if (type == KeyPress || type == KeyRelease) {
            const KeySym sym = XkbKeycodeToKeysym(l->control, bytes[1], 0, 0);
            KeyEvent event{type == KeyPress, x11::key_of(sym), static_cast<std::uint32_t>(sym), false};
            event.synthetic = is_expected_synthetic(event);
            (*l->on_key)(event);
            if (event.synthetic) synthetic_handled();
        }
    }
    XRecordFreeData(data);
}

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};

}  // namespace

Status listen_global_keys(const KeyCallback& on_key) {
    std::unique_ptr<Display, DisplayCloser> control(XOpenDisplay(nullptr));
    std::unique_ptr<Display, DisplayCloser> data(XOpenDisplay(nullptr));
    if (!control || !data) return fail("keyboard hook: cannot open the X display");
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control.get(), &major, &minor))
        return fail("keyboard hook: the X server has no RECORD extension");

    XRecordRange* range = XRecordAllocRange();
    if (!range) return fail("keyboard hook: out of memory");
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control.get(), 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context) return fail("keyboard hook: cannot create the RECORD context");
    // The data connection may only enable a context the server already knows.
    XSync(control.get(), False);

    Listening listening{control.get(), &on_key};
    if (!XRecordEnableContextAsync(data.get(), context, on_record, reinterpret_cast<XPointer>(&listening))) {
        XRecordFreeContext(control.get(), context);
        return fail("keyboard hook: cannot enable the RECORD context");
    }
    pollfd fds[2] = {{ConnectionNumber(data.get()), POLLIN, 0}, {posted_releases_fd(), POLLIN, 0}};
    const nfds_t watched = fds[1].fd >= 0 ? 2 : 1;
    while (true) {
        XRecordProcessReplies(data.get());
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, watched, -1) < 0) continue;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        // Releases the server swallowed come in between the recorded events, on this thread like them.
        if (fds[1].revents & POLLIN) {
            for (const KeyEvent& release : take_posted_releases()) on_key(release);
        }
    }
    XRecordFreeContext(control.get(), context);
    return fail("keyboard hook: the X display went away");
}

}  // namespace q::platform::keys
