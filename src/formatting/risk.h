#pragma once
// Whether a correction pair's "from" phrase would damage ordinary text if every whole-word occurrence of it were
// rewritten. The reason texts are stored in settings.json and shown to the user.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace q::formatting {

inline constexpr std::string_view kRiskEmpty = "empty";
inline constexpr std::string_view kRiskTooShort = "too short / ambiguous";
inline constexpr std::string_view kRiskCommonWord = "common English word";

// Nothing when the phrase is safe to apply, else the reason of the first word that makes it risky.
std::optional<std::string> classify_correction(std::string_view from);

// Builds the process-wide set of common words from the embedded list; later calls (from any thread) wait for
// or reuse the first build.
void init_word_frequencies();

// Inserts the first field of every line of a "word count" list, lower-cased (ASCII only). Takes LF or CR LF line
// ends and byte-order marks at line starts.
void load_word_list(std::string_view text, std::unordered_set<std::string>& words);

}  // namespace q::formatting
