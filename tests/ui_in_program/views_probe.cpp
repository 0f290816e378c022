// The program exactly as main.cpp wires it, driven over the probe protocol (support/probe.h) so a test can work
// the manager window's views against the real commands: its page verbs, its events printed as
// "probe: event NAME JSON", and one verb of its own:
//   stdin:  show-manager        stdout: probe: manager shown
#define QUILLOMAT_NO_MAIN
#include "../../src/main.cpp"

#include "shell/app.h"
#include "support/probe.h"

int main() {
    q::shell::StartupHooks hooks = q::startup::startup_hooks();
    q::probe::print_events(hooks);
    q::probe::attach(hooks, {.loaded = true, .eval = true}, [](const std::string& verb, std::istringstream&) {
        if (verb != "show-manager") return false;
        // As the tray's "open" item does.
        q::shell::show_manager();
        q::probe::say("manager shown");
        return true;
    });
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
