#pragma once
// The learning pass: what the review taught, turned into settings. It evaluates the mined corrections and,
// when the user allows learning and automatic promotion, promotes the proven ones into the correction map; in
// its scheduled runs it also tries mined vocabulary terms as recognition hints on the user's own clips and
// promotes those that help. Every promotion is recorded in the settings' learning log and can be reverted.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "learning/eval/evaluation.h"
#include "learning/eval/miners.h"
#include "learning/samples.h"
#include "settings/promotions.h"
#include "settings/settings.h"

namespace q::learning {

inline constexpr std::uint32_t kMinFixesToPromote = 2;
inline constexpr std::size_t kPairsPerPass = 3;
inline constexpr std::size_t kTermsTried = 5;
inline constexpr std::size_t kClipsPerTerm = 6;
inline constexpr std::size_t kTermsPerPass = 2;

struct LearningPassResult {
    std::uint64_t evaluated = 0;
    std::vector<settings::PromotionEntry> promoted;  // pairs first, then terms
};

struct TermTrial {
    std::string term;
    std::uint32_t fixes = 0;
    std::uint32_t breaks = 0;
    std::uint32_t trials = 0;  // clips recognised both without and with the term
    std::uint32_t count = 0;   // the miner's count
    bool operator==(const TermTrial&) const = default;
};

// Recognises one clip (16 kHz mono) with an optional prompt. The real one takes the speech engine for this
// one clip only, so a dictation waits at most one clip's recognition behind a pass.
using ClipRecogniser = std::function<Result<std::string>(std::span<const float> samples16k,
                                                         const std::optional<std::string>& prompt)>;
ClipRecogniser engine_recogniser();

// Pairs with no break and at least kMinFixesToPromote fixes whose from is not in the map, best first, cut to
// kPairsPerPass, then without those the correction risk check flags.
std::vector<settings::PairCandidate> pair_candidates(const std::vector<PairEvaluation>& evaluations,
                                                     const std::vector<settings::CorrectionPair>& map);

// The first kTermsTried terms tried on up to kClipsPerTerm clips whose reference holds the term as a whole
// word: each clip recognised once with the base vocabulary's prompt (cached for the pass) and once with the
// term added. A clip that cannot be read, or whose recognition fails either way, gives no record for that
// term. Kept: the trials with at least one fix and no break, most fixes first (ties in the miner's order).
struct VocabularyTrialOutcome {
    std::vector<TermTrial> tried;  // every term that matched a clip, in the miner's order
    std::vector<TermTrial> kept;
    std::size_t recognitions = 0;  // recognition runs attempted
};
VocabularyTrialOutcome run_vocabulary_trials(const std::vector<TermSuggestion>& terms,
                                             const std::vector<AudioEvalItem>& clips,
                                             const std::vector<std::string>& base_vocabulary,
                                             const ClipRecogniser& recognise);

// Never fails. The command runs it without the vocabulary trial, the schedule with it.
LearningPassResult run_learning_pass(bool with_biasing);
LearningPassResult run_learning_pass(bool with_biasing, const ClipRecogniser& recognise);

// The promotion log, newest first; loads the settings first when nothing has loaded them yet.
std::vector<settings::PromotionEntry> get_learning_log();

// The schedule: the first pass after `first`, then each next one `between` after the previous pass ended.
struct ScheduleTiming {
    std::chrono::milliseconds first = std::chrono::seconds(90);
    std::chrono::milliseconds between = std::chrono::seconds(21'600);
};
// For test programs that cannot wait 90 s; the program itself never calls it.
void set_schedule_timing(ScheduleTiming timing);
// The body of the schedule thread; never returns.
void run_learning_schedule();

json::Value to_value(const LearningPassResult& result);
json::Value to_value(const std::vector<settings::PromotionEntry>& entries);

}  // namespace q::learning
