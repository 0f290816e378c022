#pragma once
// What the user's fixes teach: word replacements (a misheard word, or two or three words heard for one) and
// the capitalised words the user keeps writing in that the recogniser did not produce. Both read the learning
// log afresh on every call and never fail: any problem yields fewer results.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "settings/settings.h"

namespace q::learning {

inline constexpr std::size_t kMinedListLimit = 30;

// One logged dictation as the miners see it: the pasted text and the text of its last "fixed" label.
struct MinerSample {
    std::string pasted;
    std::optional<std::string> corrected;
};
using MinerSamples = std::map<std::string, MinerSample>;  // by id, ascending byte order

struct MinedCorrectionPair {
    std::string from;
    std::string to;
    std::uint32_t count = 0;
    bool operator==(const MinedCorrectionPair&) const = default;
};

struct TermSuggestion {
    std::string term;
    std::uint32_t count = 0;
    bool operator==(const TermSuggestion&) const = default;
};

// The log's lines joined by id: a dictation line sets the pasted text, a "fixed" label the corrected text;
// labels with another verdict change nothing.
MinerSamples miner_samples(const std::vector<json::Value>& lines);
MinerSamples load_miner_samples();

// The replaced runs of one fix that look like mishearings, as (from, to) in the texts' own letter case.
std::vector<std::pair<std::string, std::string>> correction_candidates(std::string_view pasted,
                                                                       std::string_view corrected);

// Counted over every fixed sample, leaving out froms already in the map; most frequent first, at most 30.
std::vector<MinedCorrectionPair> mine_correction_pairs(const MinerSamples& samples,
                                                       const std::vector<settings::CorrectionPair>& map);
std::vector<MinedCorrectionPair> mine_correction_pairs();

// A running scan over a text's white-space separated words that yields each capitalised term: trimmed of
// punctuation, starting with an upper-case letter, at least two characters, some lower-case letter, no
// stopword.
struct WordScan {
    std::string_view rest;  // the text not scanned yet
};
std::optional<std::string> next_capitalized_term(WordScan& scan);
std::vector<std::string> capitalized_terms(std::string_view text);

// Terms of the fixes that the pasted text did not have as a term and the vocabulary does not hold; most
// frequent first, then by term in byte order, at most 30.
std::vector<TermSuggestion> mine_dictionary_suggestions(const MinerSamples& samples,
                                                        const std::vector<std::string>& vocabulary);
std::vector<TermSuggestion> mine_dictionary_suggestions();

json::Value to_value(const std::vector<MinedCorrectionPair>& pairs);
json::Value to_value(const std::vector<TermSuggestion>& terms);

}  // namespace q::learning
