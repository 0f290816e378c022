#pragma once
// Recognition: recorded audio at the device rate in, one line of text out. Resampling to 16 kHz, peak
// normalisation, the initial prompt from the user's vocabulary, and the time-limited run used by dictation.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace q::dictation {

inline constexpr std::uint32_t kRecognitionRate = 16'000;

struct SpeechSegment {
    float start = 0.0f;  // seconds from the first sample passed in
    float end = 0.0f;
    std::string text;    // trimmed, never empty
};

// Linear interpolation without filtering; past the last input sample the last value is held.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

// On unless QUILLOMAT_AUDIO_NORMALIZE says "0", "no", "off" or "false".
bool normalisation_enabled();
// Raises a quiet recording towards a peak of 0.89 (gain at most 8, applied only above 1.01); never makes
// anything quieter.
void normalise_peak(std::vector<float>& samples);

// Everything a run passes to whisper.cpp besides the audio, worked out from the model file, the environment
// and the settings.
struct RunOptions {
    std::optional<std::string> language;  // nothing: detect
    bool translate = false;
};
bool english_only_model(std::string_view model_file);
RunOptions run_options(std::string_view model_file);

// A set `stop` flag makes a run end early (whisper.cpp's abort callback); its result is then an error.
Result<std::vector<SpeechSegment>> transcribe(std::span<const float> samples16k,
                                              const std::optional<std::string>& prompt,
                                              const std::atomic<bool>* stop = nullptr);
Result<std::string> transcribe_buffer(std::span<const float> samples16k, const std::optional<std::string>& prompt,
                                      const std::atomic<bool>* stop = nullptr);
// For background work (the learning pass): it never takes the engine while another recognition is waiting for
// it, so a dictation waits at most for the background run already under way.
Result<std::string> transcribe_buffer_in_background(std::span<const float> samples16k,
                                                    const std::optional<std::string>& prompt);
Result<std::string> prepare_and_transcribe(std::span<const float> samples, std::uint32_t rate,
                                           const std::atomic<bool>* stop = nullptr);

// QUILLOMAT_TRANSCRIBE_TIMEOUT_SECS limited to [30, 3600]; 300 when unset or unparsable.
std::chrono::seconds transcription_time_limit();
// prepare_and_transcribe on a worker thread within the time limit. On expiry the answer is
// "transcription timed out" and the run is stopped, so the next recognition does not wait for it.
Result<std::string> transcribe_with_timeout(std::vector<float> samples, std::uint32_t rate);
Result<std::string> transcribe_within(std::vector<float> samples, std::uint32_t rate,
                                      std::chrono::milliseconds limit);

// QUILLOMAT_WHISPER_INITIAL_PROMPT, then "Vocabulary: {}." from customVocabulary, sanitised.
std::optional<std::string> initial_prompt();
std::optional<std::string> vocabulary_prompt(const std::vector<std::string>& terms);
// NULs become spaces, white space runs become one space, both ends trimmed, at most 512 characters.
std::optional<std::string> sanitize_initial_prompt(std::string_view text);

// The message for a non-zero result of whisper_full_with_state.
std::string whisper_error_text(int code);

}  // namespace q::dictation
