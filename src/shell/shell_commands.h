#pragma once
// The shell's own command bodies: first-run setup, the setup state, the constant permission answer, hiding
// the windows from screen capture, the pending update and the restart.
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace q::shell {

// What the setup bodies need of the rest of the program, given at registration.
struct ShellServices {
    std::function<void()> load_engine;                           // starts the speech engine, returns at once
    std::function<void(const std::string& window)> hide_window;  // a failure is passed over
    std::function<void()> apply_capture_exclusion;               // both windows, from the stored setting
    std::function<void()> restart;                               // ends the process and starts it again
};

// The shell's requests through its main loop (shell/app.h, shell/windows.h).
ShellServices live_shell_services(std::function<void()> load_engine);

Result<json::Value> complete_setup(const ShellServices& services);
json::Value get_setup_state();
json::Value macos_permissions();
Result<json::Value> set_hide_from_screen_capture(const ShellServices& services, bool hidden);
// The restart ends the process; returning at all means it could not be asked for.
Result<json::Value> restart_app(const ShellServices& services);

// The newest update version found since start (PendingUpdate); only a check that finds one replaces it.
std::optional<std::string> pending_update();
void store_pending_update(const std::string& version);
json::Value get_pending_update();

}  // namespace q::shell
