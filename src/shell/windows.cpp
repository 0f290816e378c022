#include "shell/windows.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "core/log.h"
#include "settings/store.h"

namespace q::shell {

namespace {
std::atomic<bool> g_manager_handler{false};
}

OverlayPlacement overlay_placement(const std::optional<platform::Monitor>& monitor) {
    OverlayPlacement p;
    if (!monitor || monitor->scale <= 0) return p;
    double s = monitor->scale;
    double logical_width = monitor->width / s;
    double width = std::round(0.92 * logical_width);  // halves away from zero
    double offset = std::round((logical_width - width) * 0.5);
    p.width = width;
    p.x = monitor->x / s + offset;
    p.y = 0;
    return p;
}

void place_main_window() {
    if (!platform::has_window("main")) return;
    platform::ignore_cursor_events("main");
    OverlayPlacement p = overlay_placement(platform::current_monitor("main"));
    platform::set_window_size("main", p.width, p.height);
    if (p.x && p.y) platform::set_window_position("main", *p.x, *p.y);
}

void apply_capture_exclusion() {
    // X11 has no way to keep a window out of screen captures. The preference stays in the settings for a
    // backend that has one; here it is applied to nothing, and said once.
    static std::once_flag said;
    if (settings::settings_snapshot().hideFromScreenCapture) {
        std::call_once(said, [] { log::info("hide from screen capture is not available on this desktop; windows stay capturable"); });
    }
}

void show_manager_window() {
    if (!platform::has_window("manager")) return;
    platform::show_window("manager");
    platform::unminimize_window("manager");
    platform::focus_window("manager");
}

void register_manager_close_handler() {
    if (platform::has_window("manager")) g_manager_handler = true;
}

bool on_close_request(const std::string& window) {
    if (window != "manager" || !g_manager_handler) return false;
    platform::hide_window("manager");
    return true;
}

}  // namespace q::shell
