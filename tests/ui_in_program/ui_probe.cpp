// The program with the built front end: the real run, windows and bridge, driven over the probe line
// protocol (support/probe.h) so a test can raise back-end events and read the pages back. Loads and eval
// replies carry the time since the process started. Its own verb:
//   stdin:  emit EVENT JSON        stdout on a payload that is not JSON: probe: emit bad TEXT
#include <cstdlib>
#include <string>

#include "app/assets.h"
#include "shell/flags.h"
#include "shell/run.h"
#include "support/probe.h"

namespace q::ui_dist {
q::app::EmbeddedAssets assets();
}

int main() {
    q::shell::StartupHooks hooks;
    q::probe::attach(hooks, {.loaded = true, .eval = true}, q::probe::emit_verb);
    // The ready start when the test names a model, so only the overlay is on screen; no engine is loaded.
    hooks.speech_model_ready = [] { return std::getenv("QUILLOMAT_WHISPER_MODEL") != nullptr; };
    hooks.load_engine = [] { q::shell::dictation_enabled_flag() = true; };
    q::shell::run(q::ui_dist::assets(), std::move(hooks));
}
