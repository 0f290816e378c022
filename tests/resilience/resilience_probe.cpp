// The program exactly as main.cpp wires it, plus one line per event sent to the pages ("probe: event NAME JSON")
// and the page verbs of the probe protocol on stdin, so a test can read what the manager shows.
#define QUILLOMAT_NO_MAIN
#include "../../src/main.cpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/events.h"
#include "core/json.h"
#include "shell/app.h"
#include "support/probe.h"

namespace {

struct PrintingSink final : q::events::Sink {
    void emit(std::string_view name, const q::json::Value& payload) override {
        q::probe::say("event " + std::string(name) + " " + q::json::write_compact(payload));
        q::shell::emit_event(std::string(name), payload);
    }
};

}  // namespace

int main() {
    q::shell::StartupHooks hooks = q::startup::startup_hooks();
    hooks.after_setup = [after = hooks.after_setup] {
        static PrintingSink sink;
        q::events::set_sink(&sink);
        after();
    };
    // QUILLOMAT_PROBE_SLOW_EXIT_MS: the exit hook takes that long, as it does when a meeting must be stopped
    // and written first.
    if (const char* slow = std::getenv("QUILLOMAT_PROBE_SLOW_EXIT_MS")) {
        hooks.before_exit = [before = hooks.before_exit, ms = std::atoi(slow)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (before) before();
        };
    }
    q::probe::attach(hooks);
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
