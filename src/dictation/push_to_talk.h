#pragma once
// The global-key state machine: hold Left Ctrl to dictate, hold the command key for a voice command, Esc to
// cancel, Left Alt+Shift+V to paste the last dictation again, Left Alt+Shift+M to start or stop a meeting. It
// runs on the key listener's thread for every event and only decides, reads the foreground window, logs and
// emits; the microphone is opened and stopped by work of its own, and everything slow runs on the workers it
// starts, so the listener never waits and reads every key as soon as it comes. How long a key was held is
// read from the events' own times.
//
// Left Ctrl is also the key of the user's shortcuts (Ctrl+C, Ctrl+click, Ctrl+wheel). Recording starts at the
// press, so no word is lost, but a hold is only shown and logged once it has lasted long enough to be speech,
// and a hold that turns out to be a shortcut ends silently: nothing recognised, pasted or logged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "dictation/capture.h"
#include "dictation/pipeline.h"
#include "platform/keys.h"

namespace q::dictation {

// Where a Left Ctrl hold and a shortcut part. A hold shorter than a quarter second is a tap, never speech (a
// word takes longer to say, and people press before they speak); nothing is shown until then either. A
// shortcut's other key follows Left Ctrl within a few hundred milliseconds, so one within the first second
// makes the hold a shortcut; later, a stray key never costs a dictation. A mouse button or the wheel first
// needs the pointer brought where the shortcut applies, so it gets two seconds. A dictation ended by a key or
// the mouse inside these windows loses at most its first second or two, and the bar goes back to idle right
// then.
inline constexpr std::chrono::milliseconds kShortestDictation{250};
inline constexpr std::chrono::milliseconds kShortcutKeyWindow{1000};
inline constexpr std::chrono::milliseconds kShortcutPointerWindow{2000};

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
    // Runs the function once the time has passed, on a thread of its own.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // Runs microphone work (opening, stopping, handing on the samples) away from the listener's thread.
    std::function<void(std::function<void()>)> mic_work;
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

    // Whether a recording has been shown and logged yet. The timer that shows it once the hold is long enough
    // and the key handler share it; whichever comes first acts, under the lock, so "recording started" always
    // comes before what ends it.
    struct Announcement {
        std::mutex mu;
        enum class Phase { pending, shown, dropped } phase = Phase::pending;
        std::function<void()> show;
        // Whether this call showed it.
        bool show_if_pending();
        // Nothing is shown from now on; whether it had been.
        bool drop();
    };

    struct Dictation {
        std::shared_ptr<MicSlot> mic;
        std::chrono::steady_clock::time_point pressed;
        std::uint32_t pressed_at = 0;  // the press's own time (platform::keys::KeyEvent::time)
        RunFlag running;
        std::shared_ptr<Announcement> announcement;
    };

    std::atomic<bool>& injecting;
    std::atomic<bool>& dictating;
    std::atomic<bool> command_recording{false};
    platform::keys::Key command_key;
    std::shared_ptr<MicSlot> command_mic;
    RunFlag command_running;  // the running command recording's flag, for its workers
    std::optional<Dictation> dictation;
    bool shortcut_hold = false;  // Left Ctrl is still held, and this hold was a shortcut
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
