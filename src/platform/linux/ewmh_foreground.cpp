// The foreground window from the window manager's EWMH hints: _NET_ACTIVE_WINDOW, its _NET_WM_PID (the
// X-Resource extension when that hint is missing) and the program behind /proc/PID/exe, and its title.
// Window managers leave _NET_ACTIVE_WINDOW naming a destroyed window and X reuses ids, so the window must
// still be one of the managed clients before anything is read from it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "platform/foreground.h"
#include "platform/linux/x11_clients.h"

namespace q::platform::foreground {
namespace {

std::atomic<Display*> g_own_display{nullptr};
std::atomic<XErrorHandler> g_previous_handler{nullptr};

// A window can vanish between two requests; that error is ours to ignore. Errors of other connections go on
// to whoever handled them before.
int ignore_own_errors(Display* d, XErrorEvent* e) {
    if (d == g_own_display.load()) return 0;
    XErrorHandler previous = g_previous_handler.load();
    return previous ? previous(d, e) : 0;
}

// The handler is process-wide and the toolkit swaps its own in and out, so ours is installed only around our
// own requests, and every error they cause has arrived (XSync) before the previous one is put back.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* d) : d_(d) { g_previous_handler.store(XSetErrorHandler(ignore_own_errors)); }
    ~ErrorTrap() {
        XSync(d_, False);
        XSetErrorHandler(g_previous_handler.load());
    }

  private:
    Display* d_;
};

struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
};

std::optional<Property> read_property(Display* d, Window w, Atom name, Atom want, long max_longs = 1024) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, max_longs, False, want, &type, &format, &items, &after, &data) !=
        Success) {
        return std::nullopt;
    }
    if (!data || type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property p{type, format, {}, items};
    // Format-32 items are longs in memory.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    p.bytes.assign(data, data + unit * items);
    XFree(data);
    return p;
}

class EwmhProbe final : public Probe {
  public:
    std::optional<std::string> program_file() override {
        std::lock_guard lock(mu_);
        if (!open()) return std::nullopt;
        ErrorTrap trap(dpy_);
        const Window w = active();
        if (!w) return std::nullopt;
        long pid = 0;
        if (auto p = read_property(dpy_, w, atom("_NET_WM_PID"), XA_CARDINAL, 1);
            p && p->format == 32 && p->items == 1) {
            pid = *reinterpret_cast<const long*>(p->bytes.data());
        }
        if (pid <= 0) pid = x11::client_pid(dpy_, w);
        return x11::program_of(pid);
    }

    std::optional<std::string> title() override {
        std::lock_guard lock(mu_);
        if (!open()) return std::nullopt;
        ErrorTrap trap(dpy_);
        const Window w = active();
        if (!w) return std::nullopt;
        if (auto p = read_property(dpy_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING")); p && p->format == 8) {
            return text::sanitize_utf8(
                std::string_view(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size()));
        }
        if (auto p = read_property(dpy_, w, XA_WM_NAME, AnyPropertyType); p && p->format == 8) {
            std::string_view raw(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size());
            // Some programs put UTF-8 bytes in a STRING property; take them as they are when they are valid.
            if (text::is_valid_utf8(raw)) return std::string(raw);
            std::string latin1;
            for (unsigned char c : raw) text::append_utf8(latin1, c);
            return latin1;
        }
        return std::string();
    }

  private:
    bool open() {
        if (dpy_) return true;
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return false;
        g_own_display.store(dpy_);
        return true;
    }

    Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

    Window active() {
        if (!open()) return 0;
        const Window root = DefaultRootWindow(dpy_);
        auto p = read_property(dpy_, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
        if (!p || p->format != 32 || p->items != 1) return 0;
        const Window w = static_cast<Window>(*reinterpret_cast<const long*>(p->bytes.data()));
        if (!w) return 0;
        auto clients = read_property(dpy_, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 65536);
        if (!clients || clients->format != 32) return 0;
        const auto* ids = reinterpret_cast<const long*>(clients->bytes.data());
        bool managed = false;
        for (unsigned long i = 0; i < clients->items; ++i)
            managed = managed || static_cast<Window>(ids[i]) == w;
        if (!managed) return 0;
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy_, w, &attrs)) return 0;
        return w;
    }

    std::mutex mu_;
    Display* dpy_ = nullptr;
};

}  // namespace

Probe& system_probe() {
    static EwmhProbe probe;
    return probe;
}

}  // namespace q::platform::foreground
