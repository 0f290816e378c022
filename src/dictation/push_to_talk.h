#pragma once
// The global-key state machine: hold Left Ctrl to dictate, hold the command key for a voice command, Esc to
// cancel, Left Alt+Shift+V to paste the last dictation again, Left Alt+Shift+M to start or stop a meeting. It
// runs on the key listener's thread for every event and only starts and stops recordings, reads the
// foreground window, logs and emits; everything slow runs on the workers it starts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "dictation/capture.h"
#include "dictation/pipeline.h"
#include "platform/keys.h"

namespace q::dictation {

// The process-wide DictatingFlag and InjectionFlag; false at start.
std::atomic<bool>& dictating_flag();
std::atomic<bool>& injection_flag();

// The run flag of one recording, as its workers (live preview, command-state timer) hold it: raised while
// that recording runs and cleared when it ends. Each recording gets its own, so a worker of an ended
// recording never mistakes the next recording for its own, and the workers keep it alive however long
// they outlive the key listener.
using RunFlag = std::shared_ptr<std::atomic<bool>>;

// Voice commands, as that subsystem provides them. Until it does, a command recording that ends long enough
// is handed to a stand-in that writes one line and does nothing else.
struct VoiceCommandServices {
    // Thread bodies; the key handler starts each on a thread of its own.
    std::function<void(std::atomic<bool>& command_recording)> enter_command_state;
    std::function<void(std::vector<float> samples, std::uint32_t rate, std::atomic<bool>& injecting)>
        run_command;
};
void set_voice_command_services(VoiceCommandServices services);

// Everything the handler reaches beyond its own state; tests replace members, the program uses the defaults.
struct KeyHandlerServices {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<Result<MicCapture>()> open_input;
    std::function<bool()> dictation_enabled;
    std::function<bool()> dictation_paused;
    std::function<bool()> quality_model_ready;
    std::function<std::optional<std::string>()> foreground_program;
    std::function<std::optional<std::string>()> foreground_title;
    std::function<void(std::shared_ptr<CaptureBuffer>, std::uint32_t, RunFlag, std::string)> live_preview;
    std::function<void(FinishedDictation)> finish_dictation;
    std::function<void(std::string, std::atomic<bool>&)> paste_last;
    std::function<void(RunFlag)> enter_command_state;
    std::function<void(std::vector<float>, std::uint32_t, std::atomic<bool>&)> command_run;
    std::function<void()> toggle_meeting;  // called on the listener's thread and waited for
};
// The real ones: the microphone, the engine's enabled flag, the workers on threads of their own. `paused` and
// `toggle_meeting` come from the shell; without them dictation is never paused and the meeting key writes one
// line.
KeyHandlerServices default_key_services(std::function<bool()> paused = {},
                                        std::function<void()> toggle_meeting = {});

struct PushToTalkState {
    PushToTalkState(std::atomic<bool>& injecting_flag, std::atomic<bool>& dictating,
                    platform::keys::Key command, KeyHandlerServices s)
        : injecting(injecting_flag), dictating(dictating), command_key(command), services(std::move(s)) {}
    // Recordings still running end with the listener: their workers see their flags cleared.
    ~PushToTalkState();
    PushToTalkState(const PushToTalkState&) = delete;
    PushToTalkState& operator=(const PushToTalkState&) = delete;

    struct Dictation {
        MicCapture capture;
        std::chrono::steady_clock::time_point pressed;
        RunFlag running;
    };

    std::atomic<bool>& injecting;
    std::atomic<bool>& dictating;
    std::atomic<bool> command_recording{false};
    platform::keys::Key command_key;
    std::optional<MicCapture> command_capture;
    RunFlag command_running;  // the running command recording's flag, for its workers
    std::optional<Dictation> dictation;
    bool alt_held = false;
    bool shift_held = false;
    KeyHandlerServices services;
};

// Right Ctrl for the setting "right_ctrl", Right Shift for anything else.
platform::keys::Key command_key_for(const std::string& setting);

void handle_key_event(PushToTalkState& state, const platform::keys::KeyEvent& event);

// The listener thread's body: builds the state from the settings and runs the key listener; a listener that
// cannot start writes one line and ends, and no global key works for the rest of the run.
void run_push_to_talk_listener(std::atomic<bool>& injecting, std::atomic<bool>& dictating,
                               KeyHandlerServices services);
void spawn_push_to_talk_listener(std::atomic<bool>& injecting, std::atomic<bool>& dictating,
                                 KeyHandlerServices services);

}  // namespace q::dictation
