#include "shell/update_commands.h"

#include <mutex>
#include <thread>

#include "core/events.h"
#include "settings/store.h"
#include "shell/shell_commands.h"
#include "shell/updater.h"

namespace q::shell {

namespace {

// Steps shared by the command and the start-up check: nothing, the version found, or the facility's error.
Result<std::optional<std::string>> check_and_announce() {
    auto updater = make_updater(updater_settings());
    if (!updater) return fail(updater.error());
    auto release = check_release(*updater);
    if (!release) return fail(release.error());
    if (!*release) return std::optional<std::string>();
    const std::string version = (*release)->version;
    store_pending_update(version);
    json::Value payload = json::Value::object();
    payload["version"] = version;
    events::emit("update-available", payload);
    return std::optional<std::string>(version);
}

}  // namespace

Result<json::Value> check_for_update() {
    auto found = check_and_announce();
    if (!found) return fail(found.error());
    return *found ? json::Value(**found) : json::Value(nullptr);
}

Result<json::Value> install_update(const std::function<void()>& restart) {
    // Two installs at once would swap the installation twice.
    static std::mutex one_install;
    std::lock_guard lock(one_install);
    auto updater = make_updater(updater_settings());
    if (!updater) return fail(updater.error());
    // The pending version is not trusted: the manifest is read again.
    auto release = check_release(*updater);
    if (!release) return fail(release.error());
    if (!*release) return fail("No update available");
    if (auto installed = download_and_install(*updater, **release); !installed)
        return fail(installed.error());
    if (restart) restart();
    return json::Value(nullptr);
}

void startup_update_check() {
    (void)check_and_announce();
}

void run_startup_update_thread() {
    std::this_thread::sleep_for(updater_settings().startup_delay);
    // Read once, when the wait is over.
    if (settings::settings_snapshot().autoUpdateCheck) startup_update_check();
}

void start_update_thread() {
    std::thread(run_startup_update_thread).detach();
}

}  // namespace q::shell
