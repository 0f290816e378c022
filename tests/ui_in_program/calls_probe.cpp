// The program exactly as main.cpp wires it, driven over the probe protocol (support/probe.h) so a test can
// make page calls from both windows against the real commands and raise back-end events. Its own verbs, and
// one command of its own for calls that take as long as the test wants:
//   stdin:  emit EVENT JSON     raises the event as a subsystem would, from the stdin reader thread
//           release             ends every "test_hold" call, now and later
//   stdout: probe: holding N    when the N-th "test_hold" call has started
//   page:   test_hold           a slow call that changes nothing, ordered like the diagnostics
#define QUILLOMAT_NO_MAIN
#include "../../src/main.cpp"

#include <condition_variable>
#include <mutex>

#include "shell/commands.h"
#include "support/probe.h"

namespace {

std::mutex g_hold_mutex;
std::condition_variable g_hold_changed;
bool g_released = false;
int g_holding = 0;

void register_hold() {
    q::shell::register_command(
        "test_hold",
        [](const q::shell::CommandCall&) -> q::Result<q::json::Value> {
            std::unique_lock lock(g_hold_mutex);
            q::probe::say("holding " + std::to_string(++g_holding));
            g_hold_changed.wait(lock, [] { return g_released; });
            return q::json::Value(nullptr);
        },
        q::shell::CallOrder::start_only);
}

bool own_verb(const std::string& verb, std::istringstream& in) {
    if (verb == "release") {
        {
            std::lock_guard lock(g_hold_mutex);
            g_released = true;
        }
        g_hold_changed.notify_all();
        return true;
    }
    return q::probe::emit_verb(verb, in);
}

}  // namespace

int main() {
    q::shell::StartupHooks hooks = q::startup::startup_hooks();
    hooks.register_commands = register_hold;
    q::probe::attach(hooks, {.loaded = true, .eval = true}, own_verb);
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
