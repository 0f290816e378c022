#pragma once
// The stdin/stdout line protocol the probe programs share, so a test can drive the real program from outside.
//   stdin:  eval ID LABEL BODY | load LABEL URI | html LABEL BASE HTML   (one per line), plus a probe's own verbs
//   stdout: probe: started PID | probe: loaded LABEL [MS] | probe: eval ID [MS] ok JSON | probe: eval ID [MS] err TEXT
// MS is the time since the kernel started this process, taken when the line is written.
#include <functional>
#include <sstream>
#include <string>

#include "shell/run.h"

namespace q::probe {

// Writes "probe: LINE\n" to stdout in one write, so lines from several threads never interleave.
void say(const std::string& line);

// Milliseconds since the kernel started this process.
long long ms_since_process_start();

// Which replies carry the time since the process started.
struct Timing {
    bool loaded = false;
    bool eval = false;
};

// A verb the probe handles itself, called on the stdin reader thread with the rest of the line after the verb;
// returns false for a verb it does not know, which then goes to the page verbs on the main thread.
using OwnVerb = std::function<bool(const std::string& verb, std::istringstream& rest)>;

// The verb "emit EVENT JSON": raises the event as a subsystem would, from the stdin reader thread; a payload
// that is not JSON is answered "probe: emit bad REASON". False for any other verb.
bool emit_verb(const std::string& verb, std::istringstream& rest);

// Prints every event the program sends to its pages as "probe: event NAME JSON" (and still sends it), from
// the end of setup on. Keeps whatever `after_setup` the hooks already had, run first.
void print_events(q::shell::StartupHooks& hooks);

// Says "started PID", reports page loads and, once the windows exist, serves the page verbs from stdin.
// Keeps whatever `after_setup` the hooks already had, run first.
void attach(q::shell::StartupHooks& hooks, Timing timing = {}, OwnVerb own = {});

}  // namespace q::probe
