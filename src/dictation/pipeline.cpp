/*
 * Turns a finished recording into pasted text: recognise, correct, format for the program in
 * front, paste, then remember and log the result. While recording goes on, a separate loop
 * recognises the latest audio again and again and emits the text when it changes. The spawn
 * functions run this work on detached threads. Those threads share the installed services and the
 * last pasted text under one mutex, and each run copies the services at its start. A run that
 * stops early emits an error state and leaves the last text as it was.
 */
#include "dictation/pipeline.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "dictation/recognition.h"
#include "dictation/recording_state.h"
#include "dictation/routing.h"
#include "formatting/corrections.h"
#include "formatting/format.h"

namespace q::dictation {
namespace {

using Clock = std::chrono::steady_clock;

// The mutex guards both other members. It is held just long enough to copy or assign them, not
// during recognition or pasting.
struct Shared {
    std::mutex mu;
    DictationServices services;
    std::optional<std::string> last;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Shared& shared() {
    static Shared s;
    return s;
}

// Returns a copy, so callers use the functions without the lock, and a later install does not
// change a run already under way.
DictationServices services() {
    std::lock_guard lock(shared().mu);
    return shared().services;
}

Result<std::string> recognise(const DictationServices& s, std::vector<float> samples, std::uint32_t rate) {
    if (s.transcribe) return s.transcribe(std::move(samples), rate);
    return transcribe_with_timeout(std::move(samples), rate);
}

Result<std::string> recognise_preview(const DictationServices& s, std::span<const float> samples,
                                      std::uint32_t rate) {
    if (s.preview) return s.preview(samples, rate);
    return prepare_and_transcribe(samples, rate);
}

bool blank(std::string_view s) {
    return text::trim(s).empty();
}

}  // namespace

long long whole_ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void install_dictation_services(DictationServices s) {
    std::lock_guard lock(shared().mu);
    shared().services = std::move(s);
}

std::optional<std::string> last_dictation() {
    std::lock_guard lock(shared().mu);
    return shared().last;
}

void set_last_dictation_for_tests(std::optional<std::string> text) {
    std::lock_guard lock(shared().mu);
    shared().last = std::move(text);
}

void run_dictation_pipeline(FinishedDictation d) {
    const DictationServices s = services();
    const auto start = Clock::now();
    // The samples are moved into the recogniser below, so the learning log needs its own copy.
    std::vector<float> kept = d.samples;

    const auto recognition = Clock::now();
    auto transcript = recognise(s, std::move(d.samples), d.sampleRate);
    if (!transcript) {
        log::error("transcription failed: {}", transcript.error());
        emit_recording_error(transcript.error());
        return;
    }
    if (blank(*transcript)) {
        log::info("no speech detected");
        emit_recording_error("No speech detected");
        return;
    }
    const long long transcribe_ms = whole_ms(Clock::now() - recognition);

    // Uses the program and title stored with the dictation, so a change of focus during
    // recognition does not change the formatting.
    const PolishMode mode = resolve_activity(d.program, d.title);
    const auto format_start = Clock::now();
    const std::string corrected = formatting::apply_correction_map(*transcript);
    const std::string formatted = formatting::format_dictation(corrected, mode);
    const long long format_ms = whole_ms(Clock::now() - format_start);
    // Pasting nothing would only clear the user's clipboard: an empty result ends like silence.
    if (blank(formatted)) {
        log::info("no speech detected");
        emit_recording_error("No speech detected");
        return;
    }
    const std::string text = with_trailing_space(formatted, mode);
    emit_recording_text("pasting", formatted);

    // Stands in when the dictation carries no flag; paste_text needs a reference in either case.
    std::atomic<bool> no_flag{false};
    const auto inject_start = Clock::now();
    auto pasted = paste_text(text, d.injecting ? *d.injecting : no_flag, s.paste);
    const long long inject_ms = whole_ms(Clock::now() - inject_start);
    if (!pasted) {
        emit_recording_error(pasted.error());
        return;
    }
    {
        std::lock_guard lock(shared().mu);
        // Reached after a paste without error, even if no window took the text, so pasting again
        // can still offer it.
        shared().last = text;
    }
    // Rounds to the nearest millisecond: 1.2996 s becomes 1300, where a plain cast would give
    // 1299.
    const long long record_ms = std::llround(static_cast<double>(d.seconds) * 1000.0);
    log::info(
        "timing: record={}ms transcribe={}ms format={}ms inject={}ms release_to_paste={}ms "
        "ctrl_down_to_paste={}ms",
        record_ms, transcribe_ms, format_ms, inject_ms, whole_ms(Clock::now() - start),
        whole_ms(Clock::now() - d.pressed));
    // "On clipboard" asks the user to paste: only when the window did not take the text, whether or not the
    // setting also keeps it there.
    emit_recording_copied(formatted, !pasted->taken);
    if (s.log_dictation) {
        s.log_dictation(DictationRecord{d.program, *transcript, formatted, text, d.seconds, std::move(kept),
                                        d.sampleRate});
    }
}

void spawn_dictation_finish(FinishedDictation dictation) {
    // The dictation moves into the thread, but its injecting member is a bare pointer, so that
    // flag must outlive the detached run.
    std::thread(run_dictation_pipeline, std::move(dictation)).detach();
}

void run_live_transcription(std::shared_ptr<CaptureBuffer> buffer, std::uint32_t rate,
                            const std::atomic<bool>& running, std::string label) {
    const DictationServices s = services();
    std::this_thread::sleep_for(s.preview_timing.first);
    std::string last;
    while (running.load()) {
        std::vector<float> samples;
        {
            // Copies under the lock and recognises outside it, so that slow recognition does not
            // hold up whoever fills the buffer.
            std::lock_guard lock(buffer->mutex);
            samples = buffer->samples;
        }
        // A rate of 0 is treated as 1 here to avoid dividing by zero.
        const float seconds =
            static_cast<float>(samples.size()) / static_cast<float>(std::max<std::uint32_t>(rate, 1));
        if (seconds < 0.8f) {
            std::this_thread::sleep_for(s.preview_timing.short_audio);
            continue;
        }
        // At 16,000 Hz the window is 320,000 samples. A 25 s buffer holds 400,000, so the first
        // 80,000 are left out; a shorter buffer is used whole.
        const auto window = static_cast<std::size_t>(static_cast<float>(rate) * 20.0f);
        const std::size_t take = std::min(samples.size(), window);
        auto heard = recognise_preview(s, std::span<const float>(samples).last(take), rate);
        // A failed preview is neither logged nor shown; the loop waits and tries again with newer
        // audio.
        if (!heard) {
            std::this_thread::sleep_for(s.preview_timing.between);
            continue;
        }
        const std::string trimmed(text::trim(*heard));
        if (trimmed.empty()) {
            if (!running.load()) return;
            std::this_thread::sleep_for(s.preview_timing.between);
            continue;
        }
        // Recognition takes time, and the flag may have been cleared meanwhile. Without this
        // second check a stale preview could appear after the recording had ended.
        if (!running.load()) return;
        if (trimmed != last) {
            emit_recording_text(label, trimmed);
            last = trimmed;
        }
        std::this_thread::sleep_for(s.preview_timing.between);
    }
}

void spawn_live_transcription(std::shared_ptr<CaptureBuffer> buffer, std::uint32_t rate,
                              std::shared_ptr<std::atomic<bool>> running, std::string label) {
    // The closure owns the buffer and the flag, which keeps the reference given to the loop valid
    // after the caller lets go of both.
    std::thread([buffer = std::move(buffer), rate, running = std::move(running), label = std::move(label)] {
        run_live_transcription(buffer, rate, *running, label);
    }).detach();
}

void run_paste_last(std::string text, std::atomic<bool>& injecting) {
    (void)paste_text(text, injecting, services().paste);
}

void spawn_paste_last(std::string text, std::atomic<bool>& injecting) {
    // std::thread copies its arguments and an atomic cannot be copied, hence std::ref. The
    // caller's flag must outlive the detached thread.
    std::thread(run_paste_last, std::move(text), std::ref(injecting)).detach();
}

}  // namespace q::dictation
