#pragma once
// The learning log read back as reviewable samples, the user's verdicts on them, and the two evaluation sets
// that the miners and the learning pass measure against. Nothing is cached: every call reads the log again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace q::learning {

inline constexpr std::size_t kListedSamples = 500;

// One logged dictation with the verdict of its last label (only labels that follow its dictation line count).
struct LearningSample {
    std::string id;
    std::uint64_t ts = 0;
    std::optional<std::string> app;
    std::string raw;
    std::string formatted;
    std::string pasted;
    float seconds = 0.0f;
    bool hasAudio = false;
    std::optional<std::string> verdict;
    std::optional<std::string> correctedText;
};

struct AudioStats {
    std::uint32_t clips = 0;
    std::uint64_t bytes = 0;
};

struct TextEvalPair {
    std::string pasted;
    std::string expected;
};

struct AudioEvalItem {
    std::filesystem::path clip;
    std::string reference;
};

// Appends a label line. "fixed" needs a text that is not blank; "correct" takes any text or none. The id must
// be a dictation's in the log ("unknown sample id: …" otherwise).
Status label_sample(const std::string& id, const std::string& verdict, const std::optional<std::string>& text);

// Newest first by "ts" (ties in id order), at most kListedSamples. An unreadable store gives an empty list.
std::vector<LearningSample> list_samples();

// Regular files in the clip folder and their total size; zeros when there is no clip folder.
AudioStats audio_stats();

// Deletes the log and the clip folder. A deletion that fails is reported, after both have been tried.
Status wipe_samples();

// Labelled records in id (time) order: (pasted, corrected text) for fixes, (pasted, pasted) for "correct".
// The overloads with lines work on a log the caller has read already.
std::vector<TextEvalPair> load_text_eval_set();
std::vector<TextEvalPair> load_text_eval_set(const std::vector<json::Value>& lines);

// Labelled records whose clip is still on disk, with the reference text the recogniser should have produced.
std::vector<AudioEvalItem> load_audio_eval_set();
std::vector<AudioEvalItem> load_audio_eval_set(const std::vector<json::Value>& lines);

json::Value sample_to_value(const LearningSample& s);
json::Value samples_to_value(const std::vector<LearningSample>& samples);
json::Value audio_stats_to_value(const AudioStats& s);

}  // namespace q::learning
