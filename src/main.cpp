#include "app/bundled_assets.h"
#include "dictation/engine.h"
#include "formatting/compose.h"
#include "formatting/servers.h"
#include "shell/run.h"

int main() {
    q::dictation::set_compose_services({q::formatting::start_sidecars, q::formatting::warm_compose,
                                        q::formatting::formatter_sidecar_plan, q::formatting::wait_server_ready});
    q::shell::StartupHooks hooks;
    hooks.speech_model_ready = [] {
        q::dictation::note_model_file(q::dictation::whisper_model_file());
        return q::dictation::whisper_model_exists();
    };
    hooks.load_engine = [] { q::dictation::load_engine(); };
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
