// The program exactly as main.cpp wires it, plus one line per event sent to the pages, so a test can follow a
// dictation from outside: "probe: event NAME JSON". QUILLOMAT_PROBE_LAST_DICTATION, when set, is the text the
// paste-last hotkey types, as if it had been dictated before.
#define QUILLOMAT_NO_MAIN
#include "../../src/main.cpp"

#include <cstdlib>

#include "support/probe.h"

int main() {
    if (const char* last = std::getenv("QUILLOMAT_PROBE_LAST_DICTATION"))
        q::dictation::set_last_dictation_for_tests(std::string(last));
    q::shell::StartupHooks hooks = q::startup::startup_hooks();
    q::probe::print_events(hooks);
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
