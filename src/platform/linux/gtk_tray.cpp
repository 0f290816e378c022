// The tray through libayatana-appindicator3 (a StatusNotifierItem with a D-Bus menu).
//
// The indicator asks for the session bus and starts watching for the StatusNotifierWatcher at the same time,
// and the two answers come back in no fixed order. When the watcher's answer wins (a busy machine, a tray
// host that is already up), the indicator tries to reach the watcher without a connection, fails, and never
// registers until the watcher restarts: the icon is simply missing. So the tray keeps its own eye on the
// watcher and, while one is present, expects the indicator to report a registration within a grace period;
// if none comes it builds the indicator (and its menu) again, a bounded number of times.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "core/files.h"
#include "core/log.h"
#include "platform/tray.h"

namespace q::platform {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr guint kFirstGraceMs = 2000;  // doubled after every rebuild, so a slow machine is not chased
constexpr int kMaxRebuilds = 5;

struct Tray {
    std::string id;
    std::string tooltip;
    std::vector<TrayEntry> entries;  // kept current, so a rebuilt menu shows what the old one showed
    std::optional<std::string> icon_name;  // installed in the user's icon theme
    std::function<void(const std::string&)> on_item;

    GDBusConnection* bus = nullptr;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;  // owned (ref-sunk)
    std::map<std::string, GtkWidget*> items;
    std::vector<std::unique_ptr<std::string>> ids;  // stable pointers handed to the signal handlers

    bool registered = false;
    bool watcher_present = false;
    guint watch = 0;
    guint check = 0;
    guint grace_ms = kFirstGraceMs;
    int rebuilds = 0;
};

Tray* g_tray = nullptr;

void on_activate(GtkMenuItem*, gpointer data) {
    if (g_tray && g_tray->on_item) g_tray->on_item(*static_cast<std::string*>(data));
}

// The icon goes into the user's icon theme (hicolor, in the data folder) and the indicator gets its name alone.
// Given a folder as well, the library's fallback for desktops without a StatusNotifierWatcher (a plain status
// icon) reads one element past the end of GTK's icon search path on every icon update.
std::optional<std::string> install_icon(const TraySpec& spec) {
    if (spec.icon_rgba.empty() || spec.icon_size == 0) return std::nullopt;
    const int n = static_cast<int>(spec.icon_size);
    const std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "icons" / "hicolor" /
                                      (std::to_string(n) + "x" + std::to_string(n)) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::nullopt;
    GBytes* px = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
    gchar* png = nullptr;
    gsize png_size = 0;
    const gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    g_bytes_unref(px);
    if (!encoded) return std::nullopt;
    const std::string bytes(png, png_size);
    g_free(png);
    // Written only when it differs, so the theme's folders are not touched at every start.
    const std::filesystem::path file = dir / (spec.id + ".png");
    if (files::read_all(file).value_or("") != bytes) {
        if (auto written = files::write_atomic(file, bytes); !written) {
            log::error("tray: {}", written.error());
            return std::nullopt;
        }
        gtk_icon_theme_rescan_if_needed(gtk_icon_theme_get_default());
    }
    return spec.id;
}

Status build_menu(Tray& tray) {
    tray.menu = gtk_menu_new();
    if (!tray.menu) return fail("cannot create the tray menu");
    g_object_ref_sink(tray.menu);
    for (const TrayEntry& e : tray.entries) {
        GtkWidget* item = e.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.label.c_str());
        if (!item) return fail("cannot create the tray menu item " + e.id);
        if (!e.id.empty()) {
            tray.ids.push_back(std::make_unique<std::string>(e.id));
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), tray.ids.back().get());
            gtk_widget_set_sensitive(item, e.enabled);
            tray.items[e.id] = item;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu), item);
        gtk_widget_show(item);
    }
    return {};
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    Tray& tray = *static_cast<Tray*>(data);
    tray.registered = connected;
    if (connected) {
        tray.rebuilds = 0;
        tray.grace_ms = kFirstGraceMs;
    }
}

Status build_indicator(Tray& tray) {
    tray.indicator = app_indicator_new(tray.id.c_str(),
                                       tray.icon_name ? tray.icon_name->c_str() : "audio-input-microphone",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray.indicator) return fail("cannot create the tray icon");
    tray.registered = false;
    g_signal_connect(tray.indicator, "connection-changed", G_CALLBACK(on_connection_changed), &tray);
    app_indicator_set_title(tray.indicator, tray.tooltip.c_str());
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

// The old indicator goes first: the new one exports its item and menu at the same object paths.
Status rebuild(Tray& tray) {
    g_signal_handlers_disconnect_by_func(tray.indicator, reinterpret_cast<gpointer>(on_connection_changed), &tray);
    // Pending library callbacks still hold references, so dropping ours would leave the item exported.
    g_object_run_dispose(G_OBJECT(tray.indicator));
    g_object_unref(tray.indicator);
    tray.indicator = nullptr;
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
    tray.menu = nullptr;
    tray.items.clear();
    tray.ids.clear();
    if (auto built = build_menu(tray); !built) return built;
    return build_indicator(tray);
}

void schedule_check(Tray& tray);

gboolean on_check(gpointer) {
    if (!g_tray) return G_SOURCE_REMOVE;
    Tray& tray = *g_tray;
    tray.check = 0;
    if (tray.registered || !tray.watcher_present) return G_SOURCE_REMOVE;
    if (tray.rebuilds >= kMaxRebuilds) {
        log::error("tray: the icon did not register with the status notifier watcher; giving up after {} attempts",
                   tray.rebuilds + 1);
        return G_SOURCE_REMOVE;
    }
    ++tray.rebuilds;
    log::info("tray: no registration with the status notifier watcher after {} ms, creating the icon again",
              tray.grace_ms);
    if (auto rebuilt = rebuild(tray); !rebuilt) {
        log::error("tray: {}", rebuilt.error());
        return G_SOURCE_REMOVE;
    }
    tray.grace_ms *= 2;
    schedule_check(tray);
    return G_SOURCE_REMOVE;
}

void schedule_check(Tray& tray) {
    if (tray.check == 0) tray.check = g_timeout_add(tray.grace_ms, on_check, nullptr);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    if (!g_tray) return;
    g_tray->watcher_present = true;
    if (!g_tray->registered) schedule_check(*g_tray);
}

// A watcher that comes back later sees the indicator (which has its connection by then) register by itself.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
    if (!g_tray) return;
    g_tray->watcher_present = false;
    g_tray->registered = false;
    if (g_tray->check != 0) {
        g_source_remove(g_tray->check);
        g_tray->check = 0;
    }
}

}  // namespace

Status create_tray(const TraySpec& spec) {
    if (g_tray) return fail("the tray already exists");
    auto tray = std::make_unique<Tray>();
    tray->id = spec.id;
    tray->tooltip = spec.tooltip;
    tray->entries = spec.entries;
    tray->on_item = spec.on_item;
    tray->icon_name = install_icon(spec);
    if (auto built = build_menu(*tray); !built) return built;
    // Connected before the indicator exists, so its own request for the bus is answered from the shared one.
    GError* error = nullptr;
    tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!tray->bus) {
        log::error("tray: no session bus: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    if (auto built = build_indicator(*tray); !built) return built;
    g_tray = tray.release();
    if (g_tray->bus) {
        g_tray->watch = g_bus_watch_name_on_connection(g_tray->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       on_watcher_appeared, on_watcher_vanished, nullptr, nullptr);
    }
    return {};
}

bool set_tray_item_enabled(const std::string& item_id, bool enabled) {
    if (!g_tray) return false;
    auto it = g_tray->items.find(item_id);
    if (it == g_tray->items.end()) return false;
    gtk_widget_set_sensitive(it->second, enabled);
    for (TrayEntry& e : g_tray->entries) {
        if (e.id == item_id) e.enabled = enabled;
    }
    return true;
}

bool set_tray_item_label(const std::string& item_id, const std::string& label) {
    if (!g_tray) return false;
    auto it = g_tray->items.find(item_id);
    if (it == g_tray->items.end()) return false;
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
    for (TrayEntry& e : g_tray->entries) {
        if (e.id == item_id) e.label = label;
    }
    return true;
}

}  // namespace q::platform
