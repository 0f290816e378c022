#pragma once
// The update commands and the automatic check at start-up. A found version is kept in the pending-update slot
// and announced to every window with "update-available" {"version"}.
#include <functional>

#include "core/json.h"
#include "core/result.h"

namespace q::shell {

// The version found, or null; the facility's error text as it stands.
Result<json::Value> check_for_update();
// Checks again, downloads, verifies and installs, then restarts; returns only when something failed (or when
// `restart` returns, which the live restart does not do before the process ends).
Result<json::Value> install_update(const std::function<void()>& restart);
// Like check_for_update, but reports nothing.
void startup_update_check();

// The start-up update thread's body: waits the configured delay, then checks when autoUpdateCheck is on.
void run_startup_update_thread();
// Starts that body on its own thread and returns.
void start_update_thread();

}  // namespace q::shell
