// The program exactly as main.cpp wires it, plus one line per event sent to the pages, so a test can follow a
// dictation from outside: "probe: event NAME JSON".
#define QUILLOMAT_NO_MAIN
#include "../../src/main.cpp"

#include "support/probe.h"

int main() {
    q::shell::StartupHooks hooks = q::startup::startup_hooks();
    q::probe::print_events(hooks);
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
