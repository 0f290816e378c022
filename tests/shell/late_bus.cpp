// Preloaded into the shell probe: holds back the session bus that the first tray indicator asks for until the
// indicator has already tried to reach the StatusNotifierWatcher, which is the order a busy machine can
// produce by chance. Everything else passes straight through.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace {

struct Held {
    GAsyncReadyCallback callback = nullptr;
    gpointer data = nullptr;
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
    bool released = false;
};

Held* g_held = nullptr;
bool g_first_taken = false;

bool from_indicator(void* caller) {
    Dl_info info{};
    return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "appindicator");
}

gboolean release(gpointer) {
    if (g_held && g_held->result && !g_held->released) {
        g_held->released = true;
        g_held->callback(g_held->source, g_held->result, g_held->data);
        g_object_unref(g_held->result);
    }
    return G_SOURCE_REMOVE;
}

void hold(GObject* source, GAsyncResult* result, gpointer) {
    g_held->source = source;
    g_held->result = G_ASYNC_RESULT(g_object_ref(result));
    // Should the indicator never look for the watcher, it still gets its bus in the end: after a minute, so that
    // a slow build on a busy machine still looks first.
    g_timeout_add(60000, release, nullptr);
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    using Fn = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "g_bus_get"));
    if (!g_first_taken && from_indicator(__builtin_return_address(0))) {
        g_first_taken = true;
        g_held = new Held{callback, data};
        real(type, cancellable, hold, nullptr);
        return;
    }
    real(type, cancellable, callback, data);
}

extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                                 const gchar* name, const gchar* path, const gchar* interface,
                                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    using Fn = void (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*, const gchar*,
                        const gchar*, GCancellable*, GAsyncReadyCallback, gpointer);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
    real(connection, flags, info, name, path, interface, cancellable, callback, data);
    if (g_held && from_indicator(__builtin_return_address(0))) g_idle_add(release, nullptr);
}
