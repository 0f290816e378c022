// The tray through libayatana-appindicator3 (a StatusNotifierItem with a D-Bus menu).
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>

#include "platform/tray.h"

namespace q::platform {

namespace {

struct Tray {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::map<std::string, GtkWidget*> items;
    std::function<void(const std::string&)> on_item;
    std::vector<std::unique_ptr<std::string>> ids;  // stable pointers handed to the signal handlers
};

Tray* g_tray = nullptr;

void on_activate(GtkMenuItem*, gpointer data) {
    if (g_tray && g_tray->on_item) g_tray->on_item(*static_cast<std::string*>(data));
}

// The indicator takes an icon by name and folder, so the pixels are written to a PNG in the runtime folder.
std::optional<std::filesystem::path> write_icon(const TraySpec& spec) {
    if (spec.icon_rgba.empty() || spec.icon_size == 0) return std::nullopt;
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / ("quillomat-tray-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::nullopt;
    GBytes* px = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
    int n = static_cast<int>(spec.icon_size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
    std::filesystem::path file = dir / (spec.id + ".png");
    gboolean ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    g_bytes_unref(px);
    if (!ok) return std::nullopt;
    return dir;
}

}  // namespace

Status create_tray(const TraySpec& spec) {
    if (g_tray) return fail("the tray already exists");
    auto tray = std::make_unique<Tray>();
    tray->on_item = spec.on_item;
    tray->menu = gtk_menu_new();
    if (!tray->menu) return fail("cannot create the tray menu");
    for (const TrayEntry& e : spec.entries) {
        GtkWidget* item = e.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.label.c_str());
        if (!item) return fail("cannot create the tray menu item " + e.id);
        if (!e.id.empty()) {
            tray->ids.push_back(std::make_unique<std::string>(e.id));
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), tray->ids.back().get());
            gtk_widget_set_sensitive(item, e.enabled);
            tray->items[e.id] = item;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
        gtk_widget_show(item);
    }
    auto icon_dir = write_icon(spec);
    if (icon_dir) {
        tray->indicator = app_indicator_new_with_path(spec.id.c_str(), spec.id.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str());
    } else {
        tray->indicator = app_indicator_new(spec.id.c_str(), "audio-input-microphone",
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    if (!tray->indicator) return fail("cannot create the tray icon");
    app_indicator_set_title(tray->indicator, spec.tooltip.c_str());
    app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_tray = tray.release();
    return {};
}

bool set_tray_item_enabled(const std::string& item_id, bool enabled) {
    if (!g_tray) return false;
    auto it = g_tray->items.find(item_id);
    if (it == g_tray->items.end()) return false;
    gtk_widget_set_sensitive(it->second, enabled);
    return true;
}

bool set_tray_item_label(const std::string& item_id, const std::string& label) {
    if (!g_tray) return false;
    auto it = g_tray->items.find(item_id);
    if (it == g_tray->items.end()) return false;
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
    return true;
}

}  // namespace q::platform
