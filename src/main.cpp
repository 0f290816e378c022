#include "app/bundled_assets.h"
#include "dictation/engine.h"
#include "shell/run.h"

int main() {
    q::shell::StartupHooks hooks;
    hooks.speech_model_ready = [] {
        q::dictation::note_model_file(q::dictation::whisper_model_file());
        return q::dictation::whisper_model_exists();
    };
    hooks.load_engine = [] { q::dictation::load_engine(); };
    q::shell::run(q::app::bundled_assets(), std::move(hooks));
}
