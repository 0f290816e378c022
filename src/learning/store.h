#pragma once
// The learning store: an append-only JSON-lines log of dictations and of the user's verdicts on them, and for
// each dictation logged while learning is on, the recognised audio as a 16 kHz mono 16-bit WAV clip named
// after the dictation's id.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace q::learning {

// <data folder>/learning, created with its parents on every call; nothing without a usable data folder.
std::optional<std::filesystem::path> learning_dir();

// Appends the text and one LF in a single write, so concurrent appends never split a line from its LF.
Status append_json_line(const std::filesystem::path& path, std::string_view text);

struct DictationEntry {
    std::optional<std::string> app;
    std::string raw;
    std::string formatted;
    std::string pasted;
    float seconds = 0.0f;
    std::vector<float> samples;
    std::uint32_t sampleRate = 0;
};

// Logs one pasted dictation when learning or history is on: the clip first (learning only), then the line.
// Failures are written to standard error, never returned.
void log_dictation(const DictationEntry& entry);

// The dictation line, compact, without its LF.
std::string dictation_line(std::uint64_t ts, const std::optional<std::string>& app, std::string_view raw,
                           std::string_view formatted, std::string_view pasted, float seconds,
                           bool with_audio);

// Writes samples already at 16 kHz as the clip format; a clip is always created anew.
Status write_clip(const std::filesystem::path& path, std::span<const float> samples16k);
std::int16_t clip_sample(float v);

// Every 16-bit sample of a WAV file as v / 32767, channels and rate not consulted; nothing when the file is
// not a 16-bit PCM WAV or holds no sample.
std::optional<std::vector<float>> load_wav_samples(const std::filesystem::path& path);

// Milliseconds since the Unix epoch by the system clock; 0 before 1970.
std::uint64_t now_unix_ms();

// The personal example cache is refreshed after each logged dictation while personalised formatting is on.
// That cache belongs to the formatter-examples work; until it installs its refresh, nothing is refreshed.
void set_refresh_formatter_examples(std::function<void()> refresh);

}  // namespace q::learning
