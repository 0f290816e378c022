#pragma once
// A mined correction pair replayed on every labelled sample: does replacing its from by its to bring the
// pasted text closer to what the user expected, or further away? Only pairs that help at least one sample and
// harm none are kept, those that help the most first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "learning/eval/miners.h"
#include "learning/samples.h"
#include "settings/settings.h"

namespace q::learning {

struct PairEvaluation {
    std::string from;
    std::string to;
    std::uint32_t fixes = 0;
    std::uint32_t breaks = 0;    // always 0 in a kept evaluation
    std::uint32_t evidence = 0;  // the miner's count
    bool operator==(const PairEvaluation&) const = default;
};

// Nothing when the pair fixes no sample or breaks one.
std::optional<PairEvaluation> evaluate_pair(const MinedCorrectionPair& pair,
                                            const std::vector<TextEvalPair>& set);

// More fixes first, then a to with a capitalised word, then more evidence, then the lower-cased from.
bool compare_pair_evaluations(const PairEvaluation& x, const PairEvaluation& y);

// Whether some white-space separated word of the text starts with an upper-case letter.
bool has_capitalized_word(std::string_view text);

// The kept evaluations of `mined` against the set, in the order above, at most 30.
std::vector<PairEvaluation> evaluate_pairs(const std::vector<MinedCorrectionPair>& mined,
                                           const std::vector<TextEvalPair>& set);

// The mined pairs of the log evaluated against its labelled samples; the set is not read when nothing is
// mined.
std::vector<PairEvaluation> evaluate_correction_suggestions();
// The same over a log already read, its miner samples and the correction map as the caller holds them.
std::vector<PairEvaluation> evaluate_correction_suggestions(const std::vector<json::Value>& lines,
                                                            const MinerSamples& samples,
                                                            const std::vector<settings::CorrectionPair>& map);

json::Value to_value(const std::vector<PairEvaluation>& evaluations);

}  // namespace q::learning
