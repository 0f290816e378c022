/*
 * Runs the learning pass: it reads the log and the settings once, promotes word corrections that
 * fixed samples without breaking any, and can then try new vocabulary terms by recognising stored
 * clips with and without them. Each candidate goes through a count of fixes and breaks, a ranking
 * and a cap before it reaches the settings. The recogniser is passed in as a function, so the
 * trial logic does not depend on the engine. A schedule repeats the full pass on a timer whose
 * lengths sit behind a mutex.
 */
#include "learning/pass.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "dictation/recognition.h"
#include "formatting/risk.h"
#include "formatting/utf8_walk.h"
#include "learning/eval/distances.h"
#include "learning/log_lines.h"
#include "learning/store.h"
#include "settings/promotions.h"
#include "settings/records.h"
#include "settings/store.h"

namespace q::learning {
namespace {

namespace utf8 = formatting::utf8;

// Whether the reference, cut at every character that is not alphanumeric, has a piece equal to the term.
bool holds_word(std::string_view reference, std::string_view term) {
    // Pieces hold only alphanumeric characters, so a term with a space or a hyphen in it matches
    // none of them. "Supabase" is found in "the Supabase app." but not in "Supabases".
    std::size_t i = 0, start = 0;
    while (i < reference.size()) {
        const std::size_t at = i;
        if (!utf8::is_alnum(utf8::next(reference, i))) {
            if (ascii_iequal(reference.substr(start, at - start), term)) return true;
            // i is already past the separator, which may be several bytes long, so the next piece
            // starts on a whole character.
            start = i;
        }
    }
    // The last piece has no separator after it, so the loop has not compared it yet.
    return ascii_iequal(reference.substr(start), term);
}

std::vector<settings::PromotionEntry> promote_pairs(const std::vector<settings::PairCandidate>& candidates) {
    std::vector<settings::PromotionEntry> promoted;
    if (candidates.empty()) return promoted;
    // A failed save is logged and not passed on, so the pass can go on to its next step.
    if (auto saved = settings::promote_correction_pairs(candidates, now_unix_ms(), promoted); !saved)
        log::error("learning pass: the corrections were not promoted: {}", saved.error());
    return promoted;
}

std::vector<settings::PromotionEntry> promote_terms(const std::vector<TermTrial>& kept) {
    std::vector<settings::PromotionEntry> promoted;
    std::vector<settings::TermCandidate> candidates;
    // The kept trials arrive sorted by fixes, so this cap takes the terms that helped most.
    for (std::size_t i = 0; i < kept.size() && i < kTermsPerPass; ++i)
        candidates.push_back({kept[i].term, kept[i].fixes});
    if (candidates.empty()) return promoted;
    if (auto saved = settings::promote_vocabulary_terms(candidates, now_unix_ms(), promoted); !saved)
        log::error("learning pass: the vocabulary terms were not promoted: {}", saved.error());
    return promoted;
}

// What a pass needs from the log and the settings, from one read of each. The parsed log itself is let go
// before the vocabulary trial, which can run for minutes.
struct PassInput {
    settings::Settings settings;
    std::vector<PairEvaluation> evaluations;
    std::vector<TermSuggestion> terms;  // only when the pass tries vocabulary and may promote
    std::vector<AudioEvalItem> clips;   // only when there are terms
};

PassInput read_pass_input(bool with_biasing) {
    PassInput in;
    // One snapshot serves the whole pass, so a setting changed while it runs does not mix with
    // values read earlier.
    in.settings = settings::settings_snapshot();
    const std::vector<json::Value> lines = read_learning_log();
    const MinerSamples samples = miner_samples(lines);
    in.evaluations = evaluate_correction_suggestions(lines, samples, in.settings.correctionMap);
    // The evaluations are filled in before this return because the pass reports their number even
    // when it may not promote.
    if (!with_biasing || !in.settings.learningEnabled || !in.settings.autoPromote) return in;
    in.terms = mine_dictionary_suggestions(samples, in.settings.customVocabulary);
    if (!in.terms.empty()) in.clips = load_audio_eval_set(lines);
    return in;
}

std::vector<settings::PromotionEntry> vocabulary_step(const PassInput& in, const ClipRecogniser& recognise) {
    if (in.terms.empty() || in.clips.empty()) return {};
    log::info("learning pass: trying {} vocabulary terms on the stored clips",
              std::min(in.terms.size(), kTermsTried));
    const VocabularyTrialOutcome outcome =
        run_vocabulary_trials(in.terms, in.clips, in.settings.customVocabulary, recognise);
    log::info("learning pass: vocabulary trial ran {} recognitions, {} terms helped", outcome.recognitions,
              outcome.kept.size());
    return promote_terms(outcome.kept);
}

struct Schedule {
    std::mutex mu;
    ScheduleTiming timing;
};

Schedule& schedule() {
    static Schedule s;
    return s;
}

// Hands out a copy, so the mutex is not held while the schedule sleeps and the timing can be
// changed meanwhile.
ScheduleTiming schedule_timing() {
    Schedule& s = schedule();
    std::lock_guard lock(s.mu);
    return s.timing;
}

}  // namespace

ClipRecogniser engine_recogniser() {
    return [](std::span<const float> samples, const std::optional<std::string>& prompt) {
        return dictation::transcribe_buffer_in_background(samples, prompt);
    };
}

std::vector<settings::PairCandidate> pair_candidates(const std::vector<PairEvaluation>& evaluations,
                                                     const std::vector<settings::CorrectionPair>& map) {
    std::vector<PairEvaluation> chosen;
    for (const PairEvaluation& e : evaluations) {
        // One break rules a pair out however many samples it fixes.
        if (e.breaks != 0 || e.fixes < kMinFixesToPromote) continue;
        // Only the source side is compared, so a word the map already corrects is left alone even
        // if the suggestion has another target.
        const bool known = std::any_of(map.begin(), map.end(), [&](const settings::CorrectionPair& p) {
            return ascii_iequal(p.from, e.from);
        });
        if (!known) chosen.push_back(e);
    }
    std::stable_sort(chosen.begin(), chosen.end(), compare_pair_evaluations);
    // The cut comes first: a pair the risk check drops is not replaced by the next one.
    if (chosen.size() > kPairsPerPass) chosen.resize(kPairsPerPass);
    std::vector<settings::PairCandidate> out;
    for (const PairEvaluation& e : chosen) {
        // A pair passes when the check returns nothing for its source text.
        if (!formatting::classify_correction(e.from)) out.push_back({e.from, e.to, e.fixes});
    }
    return out;
}

// Compares the word distance to the reference with and without the term, on clips whose reference
// holds it. With a baseline distance of 2, a trial at 1 is a fix, one at 3 is a break, and one at
// 2 only counts as a trial. A term is kept with at least one fix and no break.
VocabularyTrialOutcome run_vocabulary_trials(const std::vector<TermSuggestion>& terms,
                                             const std::vector<AudioEvalItem>& clips,
                                             const std::vector<std::string>& base_vocabulary,
                                             const ClipRecogniser& recognise) {
    VocabularyTrialOutcome outcome;
    const std::optional<std::string> base_prompt = dictation::vocabulary_prompt(base_vocabulary);
    // Each clip is recognised with the base prompt at most once per pass. A failed baseline is remembered as
    // such: scored against an empty text it would make any trial that recognised something look like a fix.
    std::map<std::string, std::optional<std::size_t>> baselines;
    for (std::size_t t = 0; t < terms.size() && t < kTermsTried; ++t) {
        const TermSuggestion& term = terms[t];
        std::vector<const AudioEvalItem*> matched;
        for (const AudioEvalItem& clip : clips) {
            // Takes the first matches in the order the clips were given, which bounds the
            // recognitions a term can cost.
            if (matched.size() == kClipsPerTerm) break;
            if (holds_word(clip.reference, term.term)) matched.push_back(&clip);
        }
        // A term without a clip still uses up one of the kTermsTried places, but it does not
        // appear in the outcome.
        if (matched.empty()) continue;
        std::vector<std::string> with_term = base_vocabulary;
        with_term.push_back(term.term);
        const std::optional<std::string> trial_prompt = dictation::vocabulary_prompt(with_term);

        TermTrial trial{term.term, 0, 0, 0, term.count};
        for (const AudioEvalItem* clip : matched) {
            const auto samples = load_wav_samples(clip->clip);
            if (!samples) continue;
            // Keyed by clip path and shared by all terms, so a clip that matches two terms needs
            // one baseline and two trials, three recognitions instead of four.
            auto cached = baselines.find(clip->clip.string());
            if (cached == baselines.end()) {
                // Counted before the call, so failed recognitions are part of the total as well.
                ++outcome.recognitions;
                auto text = recognise(*samples, base_prompt);
                std::optional<std::size_t> before;
                if (text) before = word_edit_distance(*text, clip->reference);
                // When recognition failed, before is still empty, and storing it keeps later terms
                // from trying this baseline again.
                cached = baselines.emplace(clip->clip.string(), before).first;
            }
            if (!cached->second) continue;
            ++outcome.recognitions;
            auto text = recognise(*samples, trial_prompt);
            if (!text) continue;
            const std::size_t after = word_edit_distance(*text, clip->reference);
            ++trial.trials;
            if (after < *cached->second) ++trial.fixes;
            if (after > *cached->second) ++trial.breaks;
        }
        // Copied here before the next line moves the trial away; swapping the two lines would
        // store a moved-from term.
        if (trial.fixes >= 1 && trial.breaks == 0) outcome.kept.push_back(trial);
        outcome.tried.push_back(std::move(trial));
    }
    // Terms with equal fixes stay in the order in which they were suggested.
    std::stable_sort(outcome.kept.begin(), outcome.kept.end(),
                     [](const TermTrial& a, const TermTrial& b) { return a.fixes > b.fixes; });
    return outcome;
}

LearningPassResult run_learning_pass(bool with_biasing) {
    return run_learning_pass(with_biasing, engine_recogniser());
}

LearningPassResult run_learning_pass(bool with_biasing, const ClipRecogniser& recognise) {
    LearningPassResult result;
    const PassInput in = read_pass_input(with_biasing);
    result.evaluated = in.evaluations.size();
    // With learning or automatic promotion off, the pass ends as a dry run: the count is filled
    // in, and nothing is promoted or trimmed.
    if (!in.settings.learningEnabled || !in.settings.autoPromote) return result;

    // Corrections are promoted before the slow vocabulary trial, so they do not have to wait for
    // it.
    result.promoted = promote_pairs(pair_candidates(in.evaluations, in.settings.correctionMap));
    if (with_biasing) {
        auto terms = vocabulary_step(in, recognise);
        result.promoted.insert(result.promoted.end(), terms.begin(), terms.end());
    }
    if (auto trimmed = settings::trim_learning_log(); !trimmed)
        log::error("learning pass: the learning log was not trimmed: {}", trimmed.error());
    log::info("learning pass: {} suggestions evaluated, {} promoted", result.evaluated,
              result.promoted.size());
    return result;
}

std::vector<settings::PromotionEntry> get_learning_log() {
    if (!settings::settings_loaded()) settings::load_settings();
    std::vector<settings::PromotionEntry> log = settings::settings_snapshot().learningLog;
    // Reverses a local copy, so the order kept in the settings does not change.
    std::reverse(log.begin(), log.end());
    return log;
}

// A sleep that has already begun keeps its old length; the new timing applies from the next one.
void set_schedule_timing(ScheduleTiming timing) {
    Schedule& s = schedule();
    std::lock_guard lock(s.mu);
    s.timing = timing;
}

// Does not return, so the caller has to give it a thread of its own.
void run_learning_schedule() {
    std::this_thread::sleep_for(schedule_timing().first);
    while (true) {
        (void)run_learning_pass(true);
        // The timing is read again each round, and the wait starts when a pass ends, so passes of
        // this loop cannot overlap.
        std::this_thread::sleep_for(schedule_timing().between);
    }
}

json::Value to_value(const LearningPassResult& result) {
    json::Value v = json::Value::object();
    v["evaluated"] = result.evaluated;
    // Uses the overload for a list of entries, which gives an empty array, not null, when nothing
    // was promoted.
    v["promoted"] = to_value(result.promoted);
    return v;
}

json::Value to_value(const std::vector<settings::PromotionEntry>& entries) {
    json::Value out = json::Value::array();
    for (const auto& e : entries) out.push_back(settings::to_value(e));
    return out;
}

}  // namespace q::learning
