// The program: the shell's run with the start-up work of the other subsystems plugged into its hooks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "app/bundled_assets.h"
#include "core/log.h"
#include "dictation/engine.h"
#include "dictation/pipeline.h"
#include "dictation/push_to_talk.h"
#include "formatting/compose.h"
#include "formatting/servers.h"
#include "learning/examples.h"
#include "learning/pass.h"
#include "learning/prune.h"
#include "learning/store.h"
#include "meetings/recorder.h"
#include "meetings/state.h"
#include "meetings/store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "shell/flags.h"
#include "shell/run.h"
#include "voice/actions.h"

namespace q::startup {

// Once per start, on a thread of its own, after the settings are loaded.
void run_startup_housekeeping() {
    learning::prune_audio_clips();
    meetings::recover_interrupted_meetings();
    if (settings::settings_snapshot().personalizedFormatter) learning::refresh_formatter_examples();
}

// The personal example cache feeds the formatter's compose request and is refreshed after each logged dictation.
void install_learning_services() {
    learning::set_refresh_formatter_examples(learning::refresh_formatter_examples);
    formatting::set_formatter_examples_source(learning::formatter_examples);
}

void run_meeting_tray_timer() {
    meetings::run_meeting_tray_timer(
        [](const std::string& label) { shell::set_tray_item_label("tray_meeting", label); });
}

// The tray item and Left Alt+Shift+M; returns at once (a stop waits for the recorder on its own thread).
void toggle_meeting() { meetings::toggle_meeting(); }

void install_dictation_services() {
    dictation::DictationServices services;
    services.log_dictation = [](dictation::DictationRecord r) {
        learning::log_dictation(learning::DictationEntry{std::move(r.app), std::move(r.raw),
                                                         std::move(r.formatted), std::move(r.pasted),
                                                         r.seconds, std::move(r.samples), r.sampleRate});
    };
    dictation::install_dictation_services(std::move(services));
}

// Background work of the start-up sequence, once the settings are loaded and the tray is built. The delayed
// update check is the shell's own.
void start_background_work() {
    std::thread(run_startup_housekeeping).detach();
    std::thread(learning::run_learning_schedule).detach();
    std::thread(run_meeting_tray_timer).detach();
    dictation::spawn_push_to_talk_listener(
        dictation::injection_flag(), dictation::dictating_flag(),
        dictation::default_key_services([] { return shell::dictation_paused_flag().load(); },
                                        toggle_meeting));
}

// What the engine start needs of the language-model servers.
void install_compose_services() {
    dictation::ComposeServices compose;
    compose.start_sidecars = [] { formatting::start_sidecars(); };
    compose.warm_compose = [] { formatting::warm_compose(); };
    compose.sidecar_plan = [] { return formatting::formatter_sidecar_plan(); };
    compose.server_ready = [](formatting::LlmServer server, std::uint64_t seconds) {
        return formatting::wait_server_ready(server, seconds);
    };
    dictation::set_compose_services(std::move(compose));
}

// The key handler starts these on threads of their own for each command recording.
void install_voice_command_services() {
    dictation::VoiceCommandServices voice;
    voice.enter_command_state = [](std::atomic<bool>& command_recording) {
        voice::enter_command_state(command_recording);
    };
    voice.run_command = [](std::vector<float> samples, std::uint32_t rate, std::atomic<bool>& injecting) {
        voice::run_command_transcription(std::move(samples), rate, injecting);
    };
    dictation::set_voice_command_services(std::move(voice));
}

shell::StartupHooks startup_hooks() {
    install_dictation_services();
    install_compose_services();
    install_voice_command_services();
    install_learning_services();
    shell::StartupHooks hooks;
    hooks.speech_model_ready = [] {
        dictation::note_model_file(dictation::whisper_model_file());
        return dictation::whisper_model_exists();
    };
    hooks.load_engine = [] {
        // A speech model that cannot be used leaves the program running with the manager open to replace it.
        dictation::set_model_problem_reaction([] { shell::show_manager(); });
        dictation::load_engine();
        // The tray reads the shell's copy of the flag.
        shell::dictation_enabled_flag().exchange(true);
    };
    hooks.toggle_meeting = toggle_meeting;
    hooks.after_setup = start_background_work;
    hooks.before_exit = [] { meetings::stop_meeting_at_exit(std::chrono::seconds(3)); };
    return hooks;
}

}  // namespace q::startup

#ifndef QUILLOMAT_NO_MAIN
int main() {
    q::shell::run(q::app::bundled_assets(), q::startup::startup_hooks());
}
#endif
