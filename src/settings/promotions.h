#pragma once
// What the learning pass writes into the preferences: promoted correction pairs and vocabulary terms, each
// recorded in learningLog, the trim of that log, and the user's revert of a promotion. Each call is one
// update_settings: the change is made under the store's lock and saved once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/settings.h"

namespace q::settings {

inline constexpr std::size_t kLearningLogLimit = 300;

struct PairCandidate {
    std::string from;
    std::string to;
    std::uint32_t fixes = 0;
};

struct TermCandidate {
    std::string term;
    std::uint32_t fixes = 0;
};

// Every entry added to learningLog is also appended to `promoted`, in the same order. A candidate whose from
// (or term) already matches one in the list, ignoring ASCII case only, is skipped. A promotion whose save
// fails is taken back whole: nothing is added to the lists, the log or `promoted`, so nothing is reported as
// learned that the next start would not have.
Status promote_correction_pairs(const std::vector<PairCandidate>& candidates, std::uint64_t at,
                                std::vector<PromotionEntry>& promoted);
Status promote_vocabulary_terms(const std::vector<TermCandidate>& candidates, std::uint64_t at,
                                std::vector<PromotionEntry>& promoted);

// Keeps the newest kLearningLogLimit entries; saves even when nothing was removed.
Status trim_learning_log();

// Removes the promoted term (newest unreverted entry "biasing") or else every matching correction pair, and
// marks every matching entry reverted.
Status revert_promotion(std::string_view from);

}  // namespace q::settings
