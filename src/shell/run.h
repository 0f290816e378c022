#pragma once
// Program entry: builds the application context on its own thread, builds the shell, creates the windows,
// runs the set-up step and the main loop, and on the way out runs the exit hook.
#include <functional>
#include <string>

#include "app/assets.h"

namespace q::shell {

// Start-up work that belongs to other subsystems; each is left out while its subsystem has not given it.
struct StartupHooks {
    // The speech model is chosen and its file exists (the ready start); without it the program starts as on
    // a first run.
    std::function<bool()> speech_model_ready;
    std::function<void()> load_engine;
    std::function<void()> toggle_meeting;
    // Registers the program's commands (the dispatcher).
    std::function<void()> register_commands;
    // Runs on the main thread right after the set-up step.
    std::function<void()> after_setup;
    // The event loop has ended (Quit, a termination signal); runs before the servers are stopped.
    std::function<void()> before_exit;
    // A window's page finished loading (main thread).
    std::function<void(const std::string& window)> page_loaded;
};

// Does not return while the event loop runs; the process ends inside.
[[noreturn]] void run(const app::EmbeddedAssets& assets, StartupHooks hooks = {});

// The exit hook: stops the language-model servers this program started, one log line each.
void stop_started_servers();

}  // namespace q::shell
