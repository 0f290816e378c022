/*
 * Holds the bodies of the shell's commands apart from the windows and the main loop they act on.
 * Each body that changes something gets a ShellServices, whose live version posts to the main loop
 * and which a test can fill with recorders. Bodies that store a setting do so first and act
 * afterwards, so a failed save leaves engine and windows alone. The pending version is shared
 * between threads under one mutex.
 */
#include "shell/shell_commands.h"

#include <mutex>

#include "core/log.h"
#include "models/model_check.h"
#include "platform/webview_shell.h"
#include "settings/store.h"
#include "shell/app.h"
#include "shell/windows.h"

namespace q::shell {

namespace {

// The start-up update check stores from its own thread while a command may be reading.
std::mutex g_pending_mutex;
std::optional<std::string>& pending_slot() {
    static std::optional<std::string> slot;
    return slot;
}

}  // namespace

ShellServices live_shell_services(std::function<void()> load_engine) {
    ShellServices s;
    s.load_engine = std::move(load_engine);
    s.hide_window = [](const std::string& window) { hide_window(window); };
    // Posted, because the exclusion touches windows and a command need not run on the main thread.
    s.apply_capture_exclusion = [] { platform::post_to_main([] { apply_capture_exclusion(); }); };
    s.restart = [] { request_restart(); };
    return s;
}

Result<json::Value> complete_setup(const ShellServices& services) {
    if (auto marked = settings::mark_first_run_complete(); !marked) return fail(marked.error());
    // An empty service is skipped and the setup still counts as complete.
    if (services.load_engine) services.load_engine();
    if (services.hide_window) services.hide_window("manager");
    log::info("setup complete; dictation enabled");
    return json::Value(nullptr);
}

json::Value get_setup_state() {
    // The manager may ask before the store is filled; a store already loaded is not read again.
    if (!settings::settings_loaded()) settings::load_settings();
    json::Value out = json::Value::object();
    out["firstRunComplete"] = settings::settings_snapshot().firstRunComplete;
    // A speech model found unusable at start-up, for the manager to say so.
    out["modelProblem"] = models::model_problem_json();
    return out;
}

json::Value macos_permissions() {
    json::Value out = json::Value::object();
    out["isMacos"] = false;
    out["accessibility"] = true;
    return out;
}

Result<json::Value> set_hide_from_screen_capture(const ShellServices& services, bool hidden) {
    if (auto stored = settings::store_hide_from_screen_capture(hidden); !stored) return fail(stored.error());
    // The service takes no value and reads the stored setting, so it must run after the save.
    if (services.apply_capture_exclusion) services.apply_capture_exclusion();
    return json::Value(nullptr);
}

Result<json::Value> restart_app(const ShellServices& services) {
    if (!services.restart) return fail("restart is not available");
    services.restart();
    // The loop ends and the program starts anew; the call is never answered.
    return json::Value(nullptr);
}

std::optional<std::string> pending_update() {
    std::lock_guard lock(g_pending_mutex);
    // Returns a copy made under the lock, so the caller never holds a reference into the slot.
    return pending_slot();
}

void store_pending_update(const std::string& version) {
    std::lock_guard lock(g_pending_mutex);
    pending_slot() = version;
}

json::Value get_pending_update() {
    std::optional<std::string> version = pending_update();
    return version ? json::Value(*version) : json::Value(nullptr);
}

}  // namespace q::shell
