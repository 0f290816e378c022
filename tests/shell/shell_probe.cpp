// The program as the shell tests drive it: the real run, windows, tray and bridge, with the test page and a
// few commands of its own, and a line protocol on stdin/stdout through which a test evaluates scripts in a
// window and loads pages into it.
//   stdin:  eval ID LABEL BODY | load LABEL URI | html LABEL BASE HTML   (one per line)
//   stdout: probe: started PID | probe: loaded LABEL MS | probe: eval ID ok JSON | probe: eval ID err TEXT
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/assets.h"
#include "core/json.h"
#include "platform/process.h"
#include "platform/webview_shell.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/flags.h"
#include "shell/run.h"

namespace q::testpage {
q::app::EmbeddedAssets assets();
}

namespace {

void say(const std::string& line) {
    std::string out = "probe: " + line + "\n";
    (void)!write(STDOUT_FILENO, out.data(), out.size());
}

// Milliseconds since the kernel started this process (field 22 of /proc/self/stat, in clock ticks).
long long ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) start_ticks = std::stoull(field);
    }
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    return static_cast<long long>(up * 1000.0) - static_cast<long long>(start_ticks * 1000 / sysconf(_SC_CLK_TCK));
}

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

void handle_line(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "eval") {
        std::string id, label;
        in >> id >> label;
        std::string body;
        std::getline(in, body);
        q::platform::call_async_script(label, body, [id](q::Result<std::string> r) {
            if (r) {
                say("eval " + id + " ok " + *r);
            } else {
                say("eval " + id + " err " + r.error());
            }
        });
    } else if (verb == "load") {
        std::string label, uri;
        in >> label >> uri;
        q::platform::load_uri(label, uri);
    } else if (verb == "html") {
        std::string label, base;
        in >> label >> base;
        std::string html;
        std::getline(in, html);
        q::platform::load_html(label, html, base);
    }
}

}  // namespace

int main() {
    say("started " + std::to_string(getpid()));
    q::shell::StartupHooks hooks;
    hooks.register_commands = register_test_commands;
    // The tests decide which start the program takes; the speech engine is not part of the shell.
    hooks.speech_model_ready = [] { return std::getenv("QUILLOMAT_PROBE_MODEL_READY") != nullptr; };
    hooks.load_engine = [] { q::shell::dictation_enabled_flag() = true; };
    hooks.page_loaded = [](const std::string& label) {
        say("loaded " + label + " " + std::to_string(ms_since_process_start()));
    };
    hooks.after_setup = [] {
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
                q::platform::post_to_main([line] { handle_line(line); });
            }
        }).detach();
    };
    q::shell::run(q::testpage::assets(), std::move(hooks));
}
