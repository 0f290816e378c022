// The program as main.cpp wires it, with its events printed and the probe line protocol (support/probe.h), so
// a test can dictate, call the learning commands through the manager page's bridge and watch the scheduled
// pass. QUILLOMAT_PROBE_FIRST_PASS_MS, read by this test program only, sets how long after start the first
// scheduled learning pass runs; the program itself always waits 90 s.
#define QUILLOMAT_NO_MAIN
#include "../../src/main.cpp"

#include <chrono>
#include <cstdlib>

#include "support/probe.h"

int main() {
    if (const char* ms = std::getenv("QUILLOMAT_PROBE_FIRST_PASS_MS")) {
        q::learning::ScheduleTiming timing;
        timing.first = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
        q::learning::set_schedule_timing(timing);
    }
    q::shell::StartupHooks hooks = q::startup::startup_hooks();
    q::probe::print_events(hooks);
    q::probe::attach(hooks);
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
