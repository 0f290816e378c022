#pragma once
// What happens to a dictation once the key handler has let go of it: the live preview while the key is held,
// the worker that turns a finished recording into pasted text, the last pasted text, and pasting it again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "dictation/capture.h"
#include "dictation/paste.h"

namespace q::dictation {

struct FinishedDictation {
    std::vector<float> samples;  // mono, at the device's rate
    std::uint32_t sampleRate = 0;
    float seconds = 0.0f;
    std::optional<std::string> program;  // the foreground program at the release
    std::optional<std::string> title;
    std::chrono::steady_clock::time_point pressed;  // when Left Ctrl went down
    std::atomic<bool>* injecting = nullptr;
};

// One dictation as the learning log records it.
struct DictationRecord {
    std::optional<std::string> app;
    std::string raw;  // the transcript as recognised
    std::string formatted;
    std::string pasted;  // with its trailing space
    float seconds = 0.0f;
    std::vector<float> samples;
    std::uint32_t sampleRate = 0;
};

struct PreviewTiming {
    std::chrono::milliseconds first{900};
    std::chrono::milliseconds short_audio{300};  // wait while fewer than 0.8 s are captured
    std::chrono::milliseconds between{350};
};

// What the workers call beyond this subsystem. Unset members use the defaults: recognition within the time
// limit, preview recognition without one, and no learning log.
struct DictationServices {
    std::function<Result<std::string>(std::vector<float> samples, std::uint32_t rate)> transcribe;
    std::function<Result<std::string>(std::span<const float> samples, std::uint32_t rate)> preview;
    std::function<void(DictationRecord record)> log_dictation;
    PasteTiming paste;
    PreviewTiming preview_timing;
};
void install_dictation_services(DictationServices services);

// LastDictation: the text last pasted by a dictation, trailing space included; nothing before the first.
std::optional<std::string> last_dictation();
void set_last_dictation_for_tests(std::optional<std::string> text);

void run_dictation_pipeline(FinishedDictation dictation);
void spawn_dictation_finish(FinishedDictation dictation);

// Emits changed preview texts with `label` until `running` (the flag of this recording alone) is cleared.
void run_live_transcription(std::shared_ptr<CaptureBuffer> buffer, std::uint32_t rate,
                            const std::atomic<bool>& running, std::string label);
// The thread holds its own share of the flag.
void spawn_live_transcription(std::shared_ptr<CaptureBuffer> buffer, std::uint32_t rate,
                              std::shared_ptr<std::atomic<bool>> running, std::string label);

void run_paste_last(std::string text, std::atomic<bool>& injecting);
void spawn_paste_last(std::string text, std::atomic<bool>& injecting);

// Whole milliseconds of an interval, truncated.
long long whole_ms(std::chrono::steady_clock::duration d);

}  // namespace q::dictation
