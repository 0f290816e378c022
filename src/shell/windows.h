#pragma once
// The two windows: the overlay bar "main" placed at the top of its monitor, "manager" shown on request and
// hidden instead of closed.
#include <optional>

#include "platform/webview_shell.h"

namespace q::shell {

struct OverlayPlacement {
    double width = 900;
    double height = 176;
    std::optional<double> x;  // nothing: keep the position the window was created with
    std::optional<double> y;
};

// 0.92 of the monitor's logical width, centred, at logical y 0; 900 x 176 without a monitor.
OverlayPlacement overlay_placement(const std::optional<platform::Monitor>& monitor);

// Main thread. Failures of the window requests are passed over silently.
void place_main_window();
void apply_capture_exclusion();
void show_manager_window();
// The close handler of "manager": refuses the close and hides the window. Active once registered.
void register_manager_close_handler();
bool on_close_request(const std::string& window);  // true: the window stays

}  // namespace q::shell
