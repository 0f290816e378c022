/*
 * Replays mined replacements on labelled samples and ranks the ones that help. The samples are
 * prepared once, then each pair is applied to the pasted texts and the word distance to the
 * expected text is compared before and after. A pair survives with at least one improvement and no
 * damage; survivors are sorted and cut to the list limit. The log entry point mines first and
 * loads the labelled set only if something was mined.
 */
#include "learning/eval/evaluation.h"

#include <algorithm>

#include "core/text.h"
#include "formatting/corrections.h"
#include "formatting/utf8_walk.h"
#include "formatting/words.h"
#include "learning/eval/distances.h"
#include "learning/log_lines.h"
#include "settings/store.h"

namespace q::learning {

namespace {

// What every pair needs of each sample, worked out once per evaluation: the pasted text with A-Z folded, so
// a sample without the from anywhere is passed over before the whole-word replacement runs (the replacement
// folds only A-Z too, so it cannot match where this finds nothing), and the sample's distance before any
// change, once a pair applies to it.
struct PreparedSet {
    // Held by reference, so the vector must outlive this struct. The two vectors below use the
    // same indexes as it does.
    const std::vector<TextEvalPair>& set;
    std::vector<std::string> folded;
    std::vector<std::optional<std::size_t>> before;
};

PreparedSet prepare(const std::vector<TextEvalPair>& set) {
    PreparedSet p{set, {}, std::vector<std::optional<std::size_t>>(set.size())};
    p.folded.reserve(set.size());
    for (const TextEvalPair& sample : set) p.folded.push_back(formatting::ascii_lower(sample.pasted));
    return p;
}

// The prepared set is not const: the first pair that changes a sample stores that sample's
// starting distance, and later pairs reuse it.
std::optional<PairEvaluation> evaluate_prepared(const MinedCorrectionPair& pair, PreparedSet& p) {
    const std::string from = formatting::ascii_lower(pair.from);
    std::uint32_t fixes = 0, breaks = 0;
    for (std::size_t i = 0; i < p.set.size(); ++i) {
        if (p.folded[i].find(from) == std::string::npos) continue;
        const TextEvalPair& sample = p.set[i];
        const formatting::Replaced changed = formatting::replace_whole_word(sample.pasted, pair.from, pair.to);
        if (changed.count == 0) continue;
        if (!p.before[i]) p.before[i] = word_edit_distance(sample.pasted, sample.expected);
        const std::size_t after = word_edit_distance(changed.text, sample.expected);
        // An unchanged distance counts for neither side. With john to Jon, "john said" against
        // "Johnny said" is one word off both before and after.
        if (after < *p.before[i]) ++fixes;
        if (after > *p.before[i]) ++breaks;
    }
    // One break outweighs any number of fixes. Past this line breaks is known to be 0, hence the
    // literal in the result.
    if (fixes == 0 || breaks != 0) return std::nullopt;
    return PairEvaluation{pair.from, pair.to, fixes, 0, pair.count};
}

}  // namespace

std::optional<PairEvaluation> evaluate_pair(const MinedCorrectionPair& pair,
                                            const std::vector<TextEvalPair>& set) {
    PreparedSet prepared = prepare(set);
    return evaluate_prepared(pair, prepared);
}

bool has_capitalized_word(std::string_view text) {
    for (std::string_view word : formatting::split_words(text)) {
        std::size_t i = 0;
        // Only the first character of a word is looked at and punctuation is not trimmed, so
        // "(Paren" does not count as capitalised.
        if (is_upper_case(formatting::utf8::next(word, i))) return true;
    }
    return false;
}

// Each key decides only when those before it are equal, and two evaluations equal on every key
// compare false both ways, as the sort requires.
bool compare_pair_evaluations(const PairEvaluation& x, const PairEvaluation& y) {
    if (x.fixes != y.fixes) return x.fixes > y.fixes;
    const bool xc = has_capitalized_word(x.to), yc = has_capitalized_word(y.to);
    if (xc != yc) return xc;
    if (x.evidence != y.evidence) return x.evidence > y.evidence;
    return text::to_lower(x.from) < text::to_lower(y.from);
}

std::vector<PairEvaluation> evaluate_pairs(const std::vector<MinedCorrectionPair>& mined,
                                           const std::vector<TextEvalPair>& set) {
    std::vector<PairEvaluation> out;
    if (set.empty()) return out;
    PreparedSet prepared = prepare(set);
    for (const MinedCorrectionPair& pair : mined) {
        if (auto e = evaluate_prepared(pair, prepared)) out.push_back(std::move(*e));
    }
    // Sorting has to come before the cut, or the best pairs could be dropped. Being stable, it
    // leaves full ties in mined order.
    std::stable_sort(out.begin(), out.end(), compare_pair_evaluations);
    if (out.size() > kMinedListLimit) out.resize(kMinedListLimit);
    return out;
}

std::vector<PairEvaluation> evaluate_correction_suggestions() {
    const std::vector<json::Value> lines = read_learning_log();
    // The log is read once and the same lines feed the miner and the labelled set, so both work
    // from the same state of it.
    return evaluate_correction_suggestions(lines, miner_samples(lines), settings::settings_snapshot().correctionMap);
}

std::vector<PairEvaluation> evaluate_correction_suggestions(const std::vector<json::Value>& lines,
                                                            const MinerSamples& samples,
                                                            const std::vector<settings::CorrectionPair>& map) {
    const std::vector<MinedCorrectionPair> mined = mine_correction_pairs(samples, map);
    if (mined.empty()) return {};
    return evaluate_pairs(mined, load_text_eval_set(lines));
}

json::Value to_value(const std::vector<PairEvaluation>& evaluations) {
    json::Value out = json::Value::array();
    for (const auto& e : evaluations) {
        json::Value v = json::Value::object();
        v["from"] = e.from;
        v["to"] = e.to;
        v["fixes"] = e.fixes;
        v["breaks"] = e.breaks;
        v["evidence"] = e.evidence;
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace q::learning
