#include "dictation/push_to_talk.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.h"
#include "dictation/engine.h"
#include "dictation/paste.h"
#include "dictation/recording_state.h"
#include "formatting/servers.h"
#include "settings/store.h"

namespace q::dictation {
namespace {

using platform::keys::Key;
using platform::keys::KeyEvent;

struct VoiceSlot {
    std::mutex mu;
    VoiceCommandServices services;
};

VoiceSlot& voice() {
    static VoiceSlot v;
    return v;
}

// Returns a copy, so a command body, which may run for long, is not called with the lock held, and
// installing other services meanwhile does not pull it away.
VoiceCommandServices voice_services() {
    std::lock_guard lock(voice().mu);
    return voice().services;
}

// Asked afresh for a command key event, so the switch takes effect while the listener runs; the
// command key itself is read once, when the listener starts.
bool actions_enabled() {
    return settings::settings_snapshot().actionsEnabled;
}

RunFlag raised_flag() {
    return std::make_shared<std::atomic<bool>>(true);
}

// The store must come before the reset: workers hold their own pointers to the same atomic and
// learn of the end from its value, while the reset only gives up this side's share. A null flag is
// accepted, so a recording may be ended twice.
void lower(RunFlag& flag) {
    if (flag) flag->store(false);
    flag.reset();
}

// The microphone of an ended recording is stopped by the microphone work, once it is open.
void discard(KeyHandlerServices& svc, std::shared_ptr<MicSlot> mic) {
    if (mic) svc.mic_work([mic] { (void)mic->take(); });
}

// Cleared before the stream stops, so the recording's workers see its end at their next check.
void drop_command_capture(PushToTalkState& s) {
    lower(s.command_running);
    discard(s.services, std::exchange(s.command_mic, nullptr));
}

void drop_dictation(PushToTalkState& s) {
    if (!s.dictation) return;
    lower(s.dictation->running);
    discard(s.services, s.dictation->mic);
    s.dictation.reset();
}

// A Left Ctrl hold that was a shortcut: the recording goes without a word. Should it already be on show, the
// bar goes back to idle and the log says why the recording it announced ends here.
void end_as_shortcut(PushToTalkState& s) {
    s.dictating.exchange(false);
    // The announcement is dropped while the dictation still exists to reach it. The timer keeps
    // its own pointer and finds the phase dropped when it fires.
    const bool shown = s.dictation && s.dictation->announcement->drop();
    drop_dictation(s);
    // Stays set until Left Ctrl is released, so the auto-repeat of the held key does not start a
    // new recording.
    s.shortcut_hold = true;
    if (shown) {
        log::info("push-to-talk: shortcut, recording dropped");
        emit_recording_state("idle");
    }
}

// Another key, a mouse button or the wheel early in a Left Ctrl hold makes it a shortcut.
void note_shortcut(PushToTalkState& s, const KeyEvent& e) {
    if (!e.press || !s.dictation || e.key == Key::left_ctrl || e.key == Key::escape) return;
    const auto window = e.key == Key::pointer ? kShortcutPointerWindow : kShortcutKeyWindow;
    if (platform::keys::between(s.dictation->pressed_at, e.time) < window) end_as_shortcut(s);
}

// What the press of Left Ctrl would have said at once, said once the hold has lasted long enough to be
// speech. The microphone may still be opening then: the bar shows the recording, and its failure, should it
// come, after it.
std::function<void()> announcement_of(std::optional<std::string> app, std::shared_ptr<MicSlot> mic,
                                      RunFlag running, KeyHandlerServices& svc) {
    return [app = std::move(app), mic = std::move(mic), running = std::move(running),
            preview = svc.live_preview] {
        log::info("push-to-talk: recording started");
        if (!mic->failed()) emit_recording_started("recording", app);
        // The live preview belongs to a recording on show; a shortcut never starts one.
        mic->when_open([running, preview](const MicSlot::Opened& opened) {
            if (!opened.error.empty()) {
                log::error("failed to start recording: {}", opened.error);
                emit_recording_error(opened.error);
                return;
            }
            if (running->load()) preview(opened.buffer, opened.rate, running, "recording");
        });
    };
}

std::shared_ptr<MicSlot> open_mic(KeyHandlerServices& svc) {
    auto mic = std::make_shared<MicSlot>();
    svc.mic_work([mic, open = svc.open_input] { mic->fill(open()); });
    return mic;
}

float seconds_of(std::size_t samples, std::uint32_t rate) {
    return static_cast<float>(samples) / static_cast<float>(std::max<std::uint32_t>(rate, 1));
}

void press(PushToTalkState& s, const KeyEvent& e) {
    auto& svc = s.services;
    // The mouse only ever tells a Left Ctrl hold from a shortcut.
    if (e.key == Key::pointer) return;
    if (e.key == s.command_key && actions_enabled()) {
        if (s.dictating.load() || s.shortcut_hold) return;
        if (s.command_recording.exchange(true)) return;
        if (!svc.quality_model_ready()) {
            s.command_recording.exchange(false);
            emit_recording_error("Voice commands need the accurate writing model");
            return;
        }
        drop_command_capture(s);
        s.command_mic = open_mic(svc);
        s.command_running = raised_flag();
        svc.enter_command_state(s.command_running);
        s.command_mic->when_open([running = s.command_running, preview = svc.live_preview](
                                     const MicSlot::Opened& opened) {
            if (!opened.error.empty()) {
                // The recording shows nothing more; the key's release then ends it without a word.
                running->store(false);
                log::error("failed to start command recording: {}", opened.error);
                emit_recording_error(opened.error);
                return;
            }
            if (running->load()) preview(opened.buffer, opened.rate, running, "command");
        });
        return;
    }
    if (e.key == Key::escape) {
        if (s.dictating.exchange(false)) {
            // A recording not yet on show goes as silently as it came.
            const bool shown = s.dictation && s.dictation->announcement->drop();
            drop_dictation(s);
            if (shown) {
                log::info("push-to-talk: cancelled");
                emit_recording_state("cancelled");
            }
        }
        if (s.command_recording.exchange(false)) {
            log::info("command mode: cancelled");
            drop_command_capture(s);
            emit_recording_state("cancelled");
        }
        return;
    }
    if (s.command_recording.load()) {
        s.command_recording.exchange(false);
        drop_command_capture(s);
        emit_recording_state("idle");
        return;
    }
    switch (e.key) {
        case Key::left_alt:
            s.alt_held = true;
            return;
        case Key::left_shift:
        case Key::right_shift:
            s.shift_held = true;
            return;
        case Key::left_ctrl: {
            if (s.shortcut_hold) return;  // the same hold, repeated
            if (s.dictating.exchange(true)) return;
            drop_dictation(s);
            auto mic = open_mic(svc);
            RunFlag running = raised_flag();
            auto announcement = std::make_shared<PushToTalkState::Announcement>();
            announcement->show = announcement_of(svc.foreground_program(), mic, running, svc);
            s.dictation = PushToTalkState::Dictation{mic, svc.now(), e.time, running, announcement};
            svc.after(kShortestDictation, [announcement] { announcement->show_if_pending(); });
            return;
        }
        case Key::v: {
            if (!s.alt_held || !s.shift_held || s.dictating.load() || s.shortcut_hold) return;
            if (auto last = last_dictation()) {
                log::info("paste-last-dictation hotkey");
                svc.paste_last(*last, s.injecting);
            }
            return;
        }
        case Key::m:
            if (s.alt_held && s.shift_held && !s.dictating.load() && !s.shortcut_hold) svc.toggle_meeting();
            return;
        default:
            return;
    }
}

void release(PushToTalkState& s, const KeyEvent& e) {
    auto& svc = s.services;
    if (e.key == s.command_key && actions_enabled()) {
        if (!s.command_recording.exchange(false)) return;
        if (!s.command_mic) return;
        lower(s.command_running);
        svc.mic_work([mic = std::exchange(s.command_mic, nullptr), run = svc.command_run,
                      injecting = &s.injecting] {
            std::optional<MicCapture> capture = mic->take();
            if (!capture) return;  // its failure was shown
            std::vector<float> samples = stop_and_take(*capture);
            const std::uint32_t rate = capture->sampleRate;
            const float seconds = seconds_of(samples.size(), rate);
            if (seconds < 0.5f) {
                emit_recording_state("idle");
                return;
            }
            log::info("command mode: captured {:.2f}s", seconds);
            emit_recording_state("transcribing");
            run(std::move(samples), rate, *injecting);
        });
        return;
    }
    switch (e.key) {
        case Key::left_shift:
        case Key::right_shift:
            s.shift_held = false;
            return;
        case Key::left_alt:
            s.alt_held = false;
            return;
        case Key::left_ctrl: {
            if (std::exchange(s.shortcut_hold, false)) return;
            if (!s.dictating.exchange(false)) return;
            if (!s.dictation) return;
            lower(s.dictation->running);
            PushToTalkState::Dictation d = std::move(*s.dictation);
            s.dictation.reset();
            // A tap: no dictation, and (unless a late timer showed it) nothing to take back.
            if (platform::keys::between(d.pressed_at, e.time) < kShortestDictation) {
                if (d.announcement->drop()) {
                    log::info("push-to-talk: shortcut, recording dropped");
                    emit_recording_state("idle");
                }
                discard(svc, d.mic);
                return;
            }
            // The timer may not have come round yet; the recording is shown before it ends.
            d.announcement->show_if_pending();
            log::info("push-to-talk: recording stopped");
            // Routing goes by the window in front at the release.
            FinishedDictation done;
            done.program = svc.foreground_program();
            done.title = svc.foreground_title();
            done.pressed = d.pressed;
            done.injecting = &s.injecting;
            svc.mic_work([mic = d.mic, done = std::move(done), finish = svc.finish_dictation]() mutable {
                std::optional<MicCapture> capture = mic->take();
                if (!capture) return;  // its failure was shown
                done.samples = stop_and_take(*capture);
                done.sampleRate = capture->sampleRate;
                done.seconds = seconds_of(done.samples.size(), done.sampleRate);
                log::info("captured {} samples ({:.2f}s @ {}Hz)", done.samples.size(), done.seconds,
                          done.sampleRate);
                emit_recording_state("transcribing");
                finish(std::move(done));
            });
            return;
        }
        default:
            return;
    }
}

}  // namespace

// show runs under the lock, so a drop on the other thread waits until the start has been emitted.
// It must not call back into this announcement, whose mutex is not recursive.
bool PushToTalkState::Announcement::show_if_pending() {
    std::lock_guard lock(mu);
    if (phase != Phase::pending) return false;
    phase = Phase::shown;
    show();
    return true;
}

bool PushToTalkState::Announcement::drop() {
    std::lock_guard lock(mu);
    // The phase ends as dropped whatever it was; a second drop therefore returns false and the end
    // is not reported twice.
    return std::exchange(phase, Phase::dropped) == Phase::shown;
}

PushToTalkState::~PushToTalkState() {
    drop_command_capture(*this);
    drop_dictation(*this);
}

std::atomic<bool>& dictating_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& injection_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void set_voice_command_services(VoiceCommandServices services) {
    std::lock_guard lock(voice().mu);
    voice().services = std::move(services);
}

KeyHandlerServices default_key_services(std::function<bool()> paused, std::function<void()> toggle_meeting) {
    KeyHandlerServices s;
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.open_input = [] { return open_default_input(); };
    s.dictation_enabled = [] { return dictation_enabled(); };
    s.dictation_paused = paused ? std::move(paused) : std::function<bool()>([] { return false; });
    s.quality_model_ready = [] { return formatting::quality_model_ready(); };
    s.foreground_program = [] { return foreground_process_name(); };
    s.foreground_title = [] { return foreground_window_title(); };
    s.live_preview = [](std::shared_ptr<CaptureBuffer> b, std::uint32_t rate, RunFlag running,
                        std::string label) {
        spawn_live_transcription(std::move(b), rate, std::move(running), std::move(label));
    };
    s.finish_dictation = [](FinishedDictation d) { spawn_dictation_finish(std::move(d)); };
    s.paste_last = [](std::string text, std::atomic<bool>& injecting) {
        spawn_paste_last(std::move(text), injecting);
    };
    s.enter_command_state = [](RunFlag running) {
        if (auto body = voice_services().enter_command_state) {
            std::thread([body, running] { body(*running); }).detach();
        }
    };
    s.command_run = [](std::vector<float> samples, std::uint32_t rate, std::atomic<bool>& injecting) {
        auto body = voice_services().run_command;
        if (!body) {
            log::info("voice commands are not available in this build; command ignored");
            return;
        }
        std::thread(body, std::move(samples), rate, std::ref(injecting)).detach();
    };
    s.toggle_meeting = toggle_meeting ? std::move(toggle_meeting) : std::function<void()>([] {
        log::info("meeting recording is not available in this build");
    });
    s.after = [](std::chrono::milliseconds delay, std::function<void()> fn) {
        std::thread([delay, fn = std::move(fn)] {
            std::this_thread::sleep_for(delay);
            fn();
        }).detach();
    };
    s.mic_work = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return s;
}

Key command_key_for(const std::string& setting) {
    return setting == "right_ctrl" ? Key::right_ctrl : Key::right_shift;
}

void handle_key_event(PushToTalkState& state, const KeyEvent& event) {
    // Our own Ctrl+V never reaches the state machine. The user's keys always do, while it is typed too.
    if (event.synthetic) return;
    if (!state.services.dictation_enabled()) return;
    // Comes before the pause check, so a shortcut typed while paused still ends a recording begun
    // earlier, and before press, which then sees shortcut_hold and ignores the key.
    note_shortcut(state, event);
    // Paused: nothing new starts, but a recording that began before the pause can still be ended or
    // cancelled.
    if (state.services.dictation_paused() && event.press && event.key != Key::escape) return;
    if (event.press) {
        press(state, event);
    } else {
        release(state, event);
    }
}

void run_push_to_talk_listener(std::atomic<bool>& injecting, std::atomic<bool>& dictating,
                               KeyHandlerServices services) {
    const Key command = command_key_for(settings::settings_snapshot().commandKey);
    // The state lives on this thread's stack and the callback refers to it, so it must not be
    // called after the listener returns. The destructor then ends any recording still running.
    PushToTalkState state(injecting, dictating, command, std::move(services));
    auto listened =
        platform::keys::listen_global_keys([&state](const KeyEvent& e) { handle_key_event(state, e); });
    if (!listened) log::error("push-to-talk listener failed: {}", listened.error());
}

void spawn_push_to_talk_listener(std::atomic<bool>& injecting, std::atomic<bool>& dictating,
                                 KeyHandlerServices services) {
    std::thread(run_push_to_talk_listener, std::ref(injecting), std::ref(dictating), std::move(services))
        .detach();
}

}  // namespace q::dictation
