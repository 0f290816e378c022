#include "dictation/push_to_talk.h"

#include <algorithm>
#include <mutex>
#include <thread>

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

VoiceCommandServices voice_services() {
    std::lock_guard lock(voice().mu);
    return voice().services;
}

bool actions_enabled() {
    return settings::settings_snapshot().actionsEnabled;
}

bool is_shift(Key k) {
    return k == Key::left_shift || k == Key::right_shift;
}

// A release the state machine must see whatever else is going on: the key that keeps a recording or a
// modifier flag alive.
bool releases_held_key(const PushToTalkState& s, const KeyEvent& e) {
    if (e.press) return false;
    if (e.key == Key::left_ctrl) return s.dictating.load();
    if (e.key == s.command_key && s.command_recording.load()) return true;
    if (e.key == Key::left_alt) return s.alt_held;
    if (is_shift(e.key)) return s.shift_held;
    return false;
}

RunFlag raised_flag() {
    return std::make_shared<std::atomic<bool>>(true);
}

void lower(RunFlag& flag) {
    if (flag) flag->store(false);
    flag.reset();
}

// Cleared before the stream stops, so the recording's workers see its end at their next check.
void drop_command_capture(PushToTalkState& s) {
    lower(s.command_running);
    s.command_capture.reset();
}

void drop_dictation(PushToTalkState& s) {
    if (s.dictation) lower(s.dictation->running);
    s.dictation.reset();
}

void press(PushToTalkState& s, const KeyEvent& e) {
    auto& svc = s.services;
    if (e.key == s.command_key && actions_enabled()) {
        if (s.dictating.load()) return;
        if (s.command_recording.exchange(true)) return;
        if (!svc.quality_model_ready()) {
            s.command_recording.exchange(false);
            emit_recording_error("Voice commands need the accurate writing model");
            return;
        }
        auto capture = svc.open_input();
        if (!capture) {
            s.command_recording.exchange(false);
            log::error("failed to start command recording: {}", capture.error());
            emit_recording_error(capture.error());
            return;
        }
        auto buffer = capture->buffer;
        const std::uint32_t rate = capture->sampleRate;
        drop_command_capture(s);
        s.command_capture = std::move(*capture);
        s.command_running = raised_flag();
        svc.enter_command_state(s.command_running);
        svc.live_preview(std::move(buffer), rate, s.command_running, "command");
        return;
    }
    if (e.key == Key::escape) {
        if (s.dictating.exchange(false)) {
            log::info("push-to-talk: cancelled");
            drop_dictation(s);
            emit_recording_state("cancelled");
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
            if (s.dictating.exchange(true)) return;
            log::info("push-to-talk: recording started");
            const auto pressed = svc.now();
            auto capture = svc.open_input();
            if (!capture) {
                log::error("failed to start recording: {}", capture.error());
                emit_recording_error(capture.error());
                return;
            }
            auto buffer = capture->buffer;
            const std::uint32_t rate = capture->sampleRate;
            drop_dictation(s);
            s.dictation = PushToTalkState::Dictation{std::move(*capture), pressed, raised_flag()};
            emit_recording_started("recording", svc.foreground_program());
            svc.live_preview(std::move(buffer), rate, s.dictation->running, "recording");
            return;
        }
        case Key::v: {
            if (!s.alt_held || !s.shift_held || s.dictating.load()) return;
            if (auto last = last_dictation()) {
                log::info("paste-last-dictation hotkey");
                svc.paste_last(*last, s.injecting);
            }
            return;
        }
        case Key::m:
            if (s.alt_held && s.shift_held && !s.dictating.load()) svc.toggle_meeting();
            return;
        default:
            return;
    }
}

void release(PushToTalkState& s, const KeyEvent& e) {
    auto& svc = s.services;
    if (e.key == s.command_key && actions_enabled()) {
        if (!s.command_recording.exchange(false)) return;
        if (!s.command_capture) return;
        lower(s.command_running);
        MicCapture capture = std::move(*s.command_capture);
        s.command_capture.reset();
        std::vector<float> samples = stop_and_take(capture);
        const std::uint32_t rate = capture.sampleRate;
        const float seconds =
            static_cast<float>(samples.size()) / static_cast<float>(std::max<std::uint32_t>(rate, 1));
        if (seconds < 0.5f) {
            emit_recording_state("idle");
            return;
        }
        log::info("command mode: captured {:.2f}s", seconds);
        emit_recording_state("transcribing");
        svc.command_run(std::move(samples), rate, s.injecting);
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
            if (!s.dictating.exchange(false)) return;
            log::info("push-to-talk: recording stopped");
            if (!s.dictation) return;
            lower(s.dictation->running);
            PushToTalkState::Dictation d = std::move(*s.dictation);
            s.dictation.reset();
            std::vector<float> samples = stop_and_take(d.capture);
            const std::uint32_t rate = d.capture.sampleRate;
            const float seconds =
                static_cast<float>(samples.size()) / static_cast<float>(std::max<std::uint32_t>(rate, 1));
            log::info("captured {} samples ({:.2f}s @ {}Hz)", samples.size(), seconds, rate);
            emit_recording_state("transcribing");
            FinishedDictation done;
            done.samples = std::move(samples);
            done.sampleRate = rate;
            done.seconds = seconds;
            done.program = svc.foreground_program();
            done.title = svc.foreground_title();
            done.pressed = d.pressed;
            done.injecting = &s.injecting;
            svc.finish_dictation(std::move(done));
            return;
        }
        default:
            return;
    }
}

}  // namespace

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
    return s;
}

Key command_key_for(const std::string& setting) {
    return setting == "right_ctrl" ? Key::right_ctrl : Key::right_shift;
}

void handle_key_event(PushToTalkState& state, const KeyEvent& event) {
    // Our own Ctrl+V never reaches the state machine; while it is being typed, so do the user's keys, except
    // a release that ends something the user started.
    if (event.synthetic) return;
    if (state.injecting.load() && !releases_held_key(state, event)) return;
    if (!state.services.dictation_enabled()) return;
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
