#include "app/permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace q::app {

namespace {

constexpr std::array<std::string_view, 2> kWindows{"main", "manager"};

// The default permission sets of the core plug-ins, the opener and the updater, resolved to commands.
constexpr std::array<std::string_view, 98> kGranted = [] {
    std::array<std::string_view, 98> a{
        // app (8)
        "plugin:app|shell_version", "plugin:app|bundle_type", "plugin:app|identifier",
        "plugin:app|name", "plugin:app|register_listener", "plugin:app|remove_listener",
        "plugin:app|supports_multiple_windows", "plugin:app|version",
        // event (4)
        "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
        // image (5)
        "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
        "plugin:image|size",
        // menu (22)
        "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
        "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
        "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
        "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
        "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
        // opener (2)
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
        // path (8)
        "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
        "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
        // resources (1)
        "plugin:resources|close",
        // tray (12)
        "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
        "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
        "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
        "plugin:tray|set_tooltip", "plugin:tray|set_visible",
        // updater (4)
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
        "plugin:updater|install",
        // webview (4)
        "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
        "plugin:webview|webview_position", "plugin:webview|webview_size",
        // window (28)
        "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
        "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
        "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
        "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
        "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
        "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
        "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
        "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
        "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
        "plugin:window|title",
    };
    std::sort(a.begin(), a.end());
    return a;
}();

static_assert(std::adjacent_find(kGranted.begin(), kGranted.end()) == kGranted.end(), "duplicate grant");

constexpr std::array<std::string_view, 4> kOpenerScope{"mailto:*", "tel:*", "http://*", "https://*"};

// Whole-string match where '*' stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::span<const std::string_view> capability_windows() { return kWindows; }

std::span<const std::string_view> granted_plugin_commands() { return kGranted; }

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

Status check_plugin_call(std::string_view full_name, std::string_view window_label, bool local_page) {
    bool granted = std::binary_search(kGranted.begin(), kGranted.end(), full_name);
    bool window_ok = std::find(kWindows.begin(), kWindows.end(), window_label) != kWindows.end();
    if (granted && window_ok && local_page) return {};
    return fail(std::string(full_name) + " not allowed for window \"" + std::string(window_label) + "\"");
}

bool opener_url_in_scope(std::string_view url) {
    return std::any_of(kOpenerScope.begin(), kOpenerScope.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, url); });
}

}  // namespace q::app
