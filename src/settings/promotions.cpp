/*
 * Moves learned corrections and vocabulary terms into the settings and keeps a log of them, so
 * that a promotion can be taken back. Every change is a callback run by update_settings or
 * update_settings_or_undo on the Settings it is given. The promote functions add an item and its
 * log entry together; revert_promotion later reads the kind in that log to decide which list to
 * clean.
 */
#include "settings/promotions.h"

#include <algorithm>

#include "core/text.h"
#include "settings/store.h"

namespace q::settings {

namespace {

// Only A-Z fold: "Teh" matches "teh", "Über" does not match "über".
bool matches(std::string_view a, std::string_view b) {
    // Comparing sizes first avoids building two lowered copies for most pairs.
    return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

}  // namespace

Status promote_correction_pairs(const std::vector<PairCandidate>& candidates, std::uint64_t at,
                                std::vector<PromotionEntry>& promoted) {
    // Collected apart from `promoted`, so the caller's list stays untouched when saving fails.
    std::vector<PromotionEntry> added;
    auto saved = update_settings_or_undo([&](Settings& s) {
        for (const PairCandidate& c : candidates) {
            // Searches the list as it grows, so of "Teh" and "teh" in one batch only the first is
            // added. A disabled pair also counts as known.
            bool known = std::any_of(s.correctionMap.begin(), s.correctionMap.end(),
                                     [&](const CorrectionPair& p) { return matches(p.from, c.from); });
            if (known) continue;
            s.correctionMap.push_back({c.from, c.to, true, false, std::nullopt});
            PromotionEntry entry{"correction", c.from, c.to, c.fixes, at, false};
            s.learningLog.push_back(entry);
            added.push_back(std::move(entry));
        }
    });
    if (saved) promoted.insert(promoted.end(), added.begin(), added.end());
    return saved;
}

Status promote_vocabulary_terms(const std::vector<TermCandidate>& candidates, std::uint64_t at,
                                std::vector<PromotionEntry>& promoted) {
    std::vector<PromotionEntry> added;
    auto saved = update_settings_or_undo([&](Settings& s) {
        for (const TermCandidate& c : candidates) {
            bool known = std::any_of(s.customVocabulary.begin(), s.customVocabulary.end(),
                                     [&](const std::string& t) { return matches(t, c.term); });
            if (known) continue;
            s.customVocabulary.push_back(c.term);
            // The term fills both from and to, which lets revert_promotion find it by `from` like
            // a correction.
            PromotionEntry entry{"biasing", c.term, c.term, c.fixes, at, false};
            s.learningLog.push_back(entry);
            added.push_back(std::move(entry));
        }
    });
    if (saved) promoted.insert(promoted.end(), added.begin(), added.end());
    return saved;
}

Status trim_learning_log() {
    return update_settings([](Settings& s) {
        // Also guards the subtraction below, which would step before begin() on a shorter log.
        if (s.learningLog.size() <= kLearningLogLimit) return;
        // New entries are appended, so the oldest are at the front: with three over the limit, the
        // first three go.
        s.learningLog.erase(s.learningLog.begin(),
                            s.learningLog.end() - static_cast<std::ptrdiff_t>(kLearningLogLimit));
    });
}

Status revert_promotion(std::string_view from) {
    return update_settings([from](Settings& s) {
        // Searches from the back for the latest promotion not yet reverted. If there is none, the
        // correction list is the one cleaned.
        auto newest =
            std::find_if(s.learningLog.rbegin(), s.learningLog.rend(),
                         [&](const PromotionEntry& e) { return !e.reverted && matches(e.from, from); });
        if (newest != s.learningLog.rend() && newest->kind == "biasing") {
            std::erase_if(s.customVocabulary, [&](const std::string& t) { return matches(t, from); });
        } else {
            std::erase_if(s.correctionMap, [&](const CorrectionPair& p) { return matches(p.from, from); });
        }
        for (PromotionEntry& e : s.learningLog) {
            if (matches(e.from, from)) e.reverted = true;
        }
    });
}

}  // namespace q::settings
