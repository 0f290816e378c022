// The program as the shell tests drive it: the real run, windows, tray and bridge, with the test page and a
// few commands of its own, and the probe line protocol (support/probe.h) through which a test evaluates
// scripts in a window and loads pages into it. Loads are reported with the time since the process started.
#include <cstdlib>
#include <string>

#include "app/assets.h"
#include "core/json.h"
#include "platform/process.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/flags.h"
#include "shell/run.h"
#include "support/probe.h"

namespace q::testpage {
q::app::EmbeddedAssets assets();
}

namespace {

void register_test_commands() {
    using q::shell::CommandCall;
    using q::Result;
    namespace json = q::json;
    q::shell::register_command("test_echo", [](const CommandCall& c) -> Result<json::Value> {
        return c.args.value_or(json::Value(nullptr));
    });
    q::shell::register_command("test_fail", [](const CommandCall&) -> Result<json::Value> {
        return q::fail("this command failed on purpose");
    });
    q::shell::register_command("test_window", [](const CommandCall& c) -> Result<json::Value> {
        return json::Value(c.window);
    });
    // Emitted from the worker thread that runs the body.
    q::shell::register_command("test_emit", [](const CommandCall& c) -> Result<json::Value> {
        q::shell::emit_event("test-event", c.args.value_or(json::Value(nullptr)));
        return json::Value(nullptr);
    });
    q::shell::register_command("test_spawn_server", [](const CommandCall&) -> Result<json::Value> {
        auto pid = q::platform::spawn_process({"sleep", "600"});
        if (!pid) return q::fail(pid.error());
        q::platform::track_server(*pid);
        return json::Value(*pid);
    });
    q::shell::register_command("test_show_manager", [](const CommandCall&) -> Result<json::Value> {
        q::shell::show_manager();
        return json::Value(nullptr);
    });
    q::shell::register_command("test_flags", [](const CommandCall&) -> Result<json::Value> {
        return json::Value{{"enabled", q::shell::dictation_enabled_flag().load()},
                           {"paused", q::shell::dictation_paused_flag().load()}};
    });
    q::shell::register_command_handler("restart_app", [](const CommandCall&, q::shell::Responder) {
        q::shell::request_restart();
    });
}

}  // namespace

int main() {
    q::shell::StartupHooks hooks;
    q::probe::attach(hooks, {.loaded = true, .eval = false});
    hooks.register_commands = register_test_commands;
    // The tests decide which start the program takes; the speech engine is not part of the shell.
    hooks.speech_model_ready = [] { return std::getenv("QUILLOMAT_PROBE_MODEL_READY") != nullptr; };
    hooks.load_engine = [] { q::shell::dictation_enabled_flag() = true; };
    q::shell::run(q::testpage::assets(), std::move(hooks));
}
