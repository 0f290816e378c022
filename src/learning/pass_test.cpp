/*
 * Checks the promotion rules at three levels: choosing correction pairs from ready-made
 * evaluations, trying vocabulary terms on clips, and running whole passes against a settings
 * store. No speech model is needed, because a clip's number is written into its samples and a
 * scripted recogniser reads it back to decide what was "heard". For whole passes, corrected
 * dictations go into a log next to matching clips, the pass runs, and its result is compared with
 * the settings in memory and often with the file on disk. The log and the clips are joined by id,
 * so both must be made from the same number, and permissions must be set before the pass runs.
 */
#include "learning/pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "formatting/risk.h"
#include "learning/store.h"
#include "learning/test_fixture.h"
#include "settings/store.h"

namespace q::learning {
namespace {

using namespace q::learning::testing;
using settings::PromotionEntry;

TEST(PairCandidates, ProvenPairsNotInTheMapCutToThreeBeforeTheRiskCheck) {
    // Upper case here against "wrk" in the case below: the lookup has to ignore case, or a pair
    // the user already holds would be promoted a second time.
    const std::vector<settings::CorrectionPair> map = {{"WRK", "work", false, false, std::nullopt}};
    struct Case {
        const char* name;
        std::vector<PairEvaluation> evaluations;
        std::vector<std::string> froms;
    };
    // The inputs are deliberately out of order, so the expected lists also prove the sorting. In
    // the risky case the fixes 5, 4 and 3 take the three places and the pair with 2 is cut;
    // dropping "cluster" afterwards leaves two pairs, not three.
    const Case cases[] = {
        {"one fix is a suggestion, two are promoted",
         {{"teh", "tea", 1, 0, 1}, {"zorbo", "zorba", 2, 0, 1}},
         {"zorbo"}},
        {"a from already in the map, in any case and disabled", {{"wrk", "work", 4, 0, 4}}, {}},
        {"the best three are tried, in the evaluation order",
         {{"aaz", "aax", 2, 0, 1}, {"bbz", "bbx", 5, 0, 1}, {"ccz", "ccx", 3, 0, 1}, {"ddz", "ddx", 4, 0, 1}},
         {"bbz", "ddz", "ccz"}},
        {"a risky from among the three is not replaced by the fourth",
         {{"aaz", "aax", 2, 0, 1},
          {"cluster", "Klaster", 5, 0, 1},
          {"ccz", "ccx", 3, 0, 1},
          {"ddz", "ddx", 4, 0, 1}},
         {"ddz", "ccz"}},
        {"a break rules a pair out", {{"eez", "eex", 3, 1, 1}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // Candidates are collected in the order returned and compared as a list, so a right set in
        // the wrong order fails too.
        for (const auto& p : pair_candidates(c.evaluations, map)) got.push_back(p.from);
        EXPECT_EQ(got, c.froms) << c.name;
    }
}

// Clips whose every sample is the clip's number in hundredths, so a fake recogniser can tell them apart.
class ClipStore : public ScratchStore {
  protected:
    // Writes 1600 equal samples, a tenth of a second at 16 kHz, and pairs the file with its
    // reference. Clip 7 holds 0.07 throughout. Keep numbers below 100 so that the samples stay
    // under full scale.
    AudioEvalItem clip(int number, const std::string& reference) {
        fs::create_directories(audio());
        const fs::path path = audio() / (std::to_string(1700000000000 + number) + ".wav");
        EXPECT_TRUE(write_clip(path, std::vector<float>(1600, static_cast<float>(number) / 100.0f)));
        return {path, reference};
    }
    static int number_of(std::span<const float> samples) {
        return static_cast<int>(std::lround(samples.front() * 100.0f));
    }
};

// Answers by clip and by whether the prompt carries the term under trial; remembers every call.
struct FakeEngine {
    std::function<Result<std::string>(int clip, bool with_term)> reply;
    std::string term;
    // In call order. The prompt is kept as an optional, so a run without a prompt stays distinct
    // from one with some text.
    std::vector<std::pair<int, std::optional<std::string>>> calls;

    // The returned function holds a pointer to this object, so the engine must outlive it and stay
    // where it is; calls made through it add to this object's list.
    ClipRecogniser recogniser() {
        return [this](std::span<const float> samples, const std::optional<std::string>& prompt) {
            // Rounds rather than truncates: a stored 0.07 may come back slightly lower, and 6.99
            // must still mean clip 7.
            const int clip = static_cast<int>(std::lround(samples.front() * 100.0f));
            calls.emplace_back(clip, prompt);
            // A missing prompt counts as "without the term". The base vocabulary must not contain
            // the term, or the baseline run would be taken for the trial run.
            const bool with_term = prompt && prompt->find(term) != std::string::npos;
            return reply(clip, with_term);
        };
    }
};

class VocabularyTrial : public ClipStore {};

// Each case scripts what is heard for two clips, with and without the term, and states the trial
// expected to be kept, or none. Expected trials read as fixes, breaks, clips scored, miner's
// count.
TEST_F(VocabularyTrial, KeepsATermThatHelpsSomeClipsAndHurtsNone) {
    struct Case {
        const char* name;
        std::function<Result<std::string>(int, bool)> reply;
        std::optional<TermTrial> want;
    };
    // The scripted replies capture this text by reference, so it has to be declared before the
    // cases and live as long as they do.
    const std::string ref = "deploy to Kubernetes now";
    const Case cases[] = {
        {"helps one clip, leaves the other",
         [&](int clip, bool t) -> Result<std::string> {
             // Clip 1 goes from a wrong text to its exact reference: one fix. Clip 2 gives the
             // same text both ways, which is neither a fix nor a break but still counts as a
             // trial, hence 1, 0, 2.
             return clip == 1 && t ? ref : "deploy to cooper netties now";
         },
         TermTrial{"Kubernetes", 1, 0, 2, 3}},
        {"helps one clip and hurts another",
         [&](int clip, bool t) -> Result<std::string> {
             // With the term, clip 1 becomes exact but clip 2 moves further from its reference.
             // The one fix does not make up for the one break, so the term is dropped.
             if (!t) return "deploy to cooper netties now";
             return clip == 1 ? ref : "what was said there is lost entirely now";
         },
         std::nullopt},
        {"changes nothing", [&](int, bool) -> Result<std::string> { return "deploy it"; }, std::nullopt},
        // A baseline that failed says nothing about the clip; scored against an empty text, any trial that
        // recognised something would look like a fix.
        {"a failed baseline is left out",
         [&](int clip, bool t) -> Result<std::string> {
             // Clip 1 gives no record although its trial run is perfect. Clip 2 is unchanged, so
             // the term ends with no fix and is not kept.
             if (clip == 1 && !t) return fail("Failed to decode");
             return clip == 1 ? ref : "deploy to cooper netties now";
         },
         std::nullopt},
        {"a failed trial is left out",
         [&](int clip, bool t) -> Result<std::string> {
             // Losing clip 2 does not disqualify the term: clip 1 still gives its fix, and the
             // trial count falls from 2 to 1.
             if (clip == 2 && t) return fail("Failed to decode");
             return clip == 1 && t ? ref : "deploy to cooper netties now";
         },
         TermTrial{"Kubernetes", 1, 0, 1, 3}},
    };
    // The second reference holds the term before a hyphen, which counts as a word boundary, so
    // both clips are tried.
    const std::vector<AudioEvalItem> clips = {clip(1, ref), clip(2, "Kubernetes-based deploy")};
    for (const Case& c : cases) {
        FakeEngine engine{c.reply, "Kubernetes", {}};
        const auto outcome = run_vocabulary_trials({{"Kubernetes", 3}}, clips, {}, engine.recogniser());
        if (c.want) {
            ASSERT_EQ(outcome.kept.size(), 1u) << c.name;
            EXPECT_EQ(outcome.kept[0], *c.want) << c.name;
        } else {
            EXPECT_TRUE(outcome.kept.empty()) << c.name;
        }
    }
}

// Covers which clips and terms are chosen, not how they score: the engine gives the same answer to
// everything, and the prompts it received are what is checked.
TEST_F(VocabularyTrial, ClipsMatchTheTermAsAWholeWordUpToSixPerTermAndFiveTerms) {
    std::vector<AudioEvalItem> clips;
    // Eight matching clips against a limit of six, so clips 7 and 8 must not be recognised at all.
    for (int i = 1; i <= 8; ++i) clips.push_back(clip(i, "use Alpha and Beta-based Gamma, O'Neil"));
    clips.push_back(clip(9, "Deltaforce only"));
    // O'Neil and Delta match no clip yet still use up two of the five places; the limit applies to
    // the list of terms before matching.
    const std::vector<TermSuggestion> terms = {{"Alpha", 9}, {"O'Neil", 8},  {"beta", 7}, {"Delta", 6},
                                               {"Gamma", 5}, {"Epsilon", 4}, {"Zeta", 3}};
    FakeEngine engine{[](int, bool) -> Result<std::string> { return "x"; }, "", {}};
    const auto outcome = run_vocabulary_trials(terms, clips, {"Known"}, engine.recogniser());

    std::map<std::string, int> trial_calls;  // per prompt
    std::map<int, int> base_calls;           // per clip
    for (const auto& [clip, prompt] : engine.calls) {
        ASSERT_TRUE(prompt);
        // With "Known" as the base vocabulary even a baseline has a prompt, so this exact text is
        // what separates baselines from trials.
        if (*prompt == "Vocabulary: Known.")
            ++base_calls[clip];
        else
            ++trial_calls[*prompt];
    }
    // Alpha, beta (ASCII case ignored; "Beta-based" holds it) and Gamma match the first six clips; O'Neil has
    // an inner apostrophe and never matches; Delta is only part of a word; Epsilon is the sixth term.
    EXPECT_EQ(trial_calls, (std::map<std::string, int>{{"Vocabulary: Known, Alpha.", 6},
                                                       {"Vocabulary: Known, beta.", 6},
                                                       {"Vocabulary: Known, Gamma.", 6}}));
    // Three terms share these six clips; without the cache each baseline would run three times.
    EXPECT_EQ(base_calls, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}))
        << "each clip is recognised with the base prompt once per pass";
    // Six baselines and three times six trials: 24 runs.
    EXPECT_EQ(outcome.recognitions, engine.calls.size());
}

// The recognition with a term's prompt gives the clip's reference; without a prompt, something else.
ClipRecogniser reference_when_prompted(const std::map<int, std::string>& references) {
    // The map is copied into the function, because callers pass a temporary that is gone by the
    // time the clips are recognised.
    return [references](std::span<const float> s,
                        const std::optional<std::string>& prompt) -> Result<std::string> {
        // Use this with an empty base vocabulary, for which the baseline has no prompt. Any base
        // prompt would make the baseline return the reference too, and no term could then show a
        // fix.
        if (!prompt) return std::string("zzz");
        return references.at(static_cast<int>(std::lround(s.front() * 100.0f)));
    };
}

TEST_F(VocabularyTrial, MostFixesFirstTiesInTheMinersOrderAndUnreadableClipsSkipped) {
    // The missing file comes first and its reference holds all three terms, so it is selected for
    // each of them and must then drop out without a record.
    const std::vector<AudioEvalItem> clips = {{audio() / "missing.wav", "One Two Three"},
                                              clip(1, "One Two Three"),
                                              clip(2, "One Two Three"),
                                              clip(3, "One Three")};
    const auto outcome = run_vocabulary_trials(
        {{"Two", 5}, {"Three", 4}, {"One", 3}}, clips, {},
        reference_when_prompted({{1, "One Two Three"}, {2, "One Two Three"}, {3, "One Three"}}));
    // Three and One are each heard on clips 1 to 3, Two on clips 1 and 2. The miner listed Two
    // first, but 2 fixes rank below 3; Three precedes One because it came earlier in that list.
    // The unreadable clip is absent from the trial counts.
    ASSERT_EQ(outcome.kept.size(), 3u);
    EXPECT_EQ(outcome.kept[0], (TermTrial{"Three", 3, 0, 3, 4}));
    EXPECT_EQ(outcome.kept[1], (TermTrial{"One", 3, 0, 3, 3}));
    EXPECT_EQ(outcome.kept[2], (TermTrial{"Two", 2, 0, 2, 5}));
}

TEST_F(VocabularyTrial, ATermBeyondThePromptLimitChangesNothing) {
    const std::vector<AudioEvalItem> clips = {clip(1, "deploy Kubernetes now")};
    // The recogniser hears the term only when the prompt carries it.
    FakeEngine engine{[](int, bool t) -> Result<std::string> {
                          return t ? std::string("deploy Kubernetes now") : std::string("deploy it");
                      },
                      "Kubernetes",
                      {}};
    // The control: with room in the prompt this clip and term do qualify, so the empty result
    // below can only come from the full vocabulary.
    EXPECT_EQ(run_vocabulary_trials({{"Kubernetes", 1}}, clips, {"Known"}, engine.recogniser()).kept.size(),
              1u);
    // A vocabulary that already fills the 512 characters of the prompt leaves no room for the term.
    const std::vector<std::string> full(60, "Vocabularyword");
    // Sixty words of 14 letters are 840 characters before any separator. The term is added last
    // and does not fit, so both runs hear "deploy it" and there is no fix.
    EXPECT_TRUE(run_vocabulary_trials({{"Kubernetes", 1}}, clips, full, engine.recogniser()).kept.empty());
}

// A log of fixed samples whose clips are on disk, for whole passes.
class Pass : public ClipStore {
  protected:
    void SetUp() override {
        ClipStore::SetUp();
        allow(true, true);
    }
    // Goes through the normal settings update, so it also writes the settings file; a test
    // comparing that file must read it after this call.
    void allow(bool learning, bool auto_promote) {
        ASSERT_TRUE(settings::update_settings([&](settings::Settings& s) {
            s.learningEnabled = learning;
            s.autoPromote = auto_promote;
        }));
    }
    // Adds corrected dictations to the log, each with its own clip whose reference is the
    // corrected text, then rewrites the log with everything added so far. Repeating a correction
    // is how a test gives a pair more fixes.
    void fixed(const std::string& pasted, const std::string& corrected, int times = 1) {
        for (int i = 0; i < times; ++i) {
            // Must come before the clip is made, which advances the number: the id has to equal
            // the clip's file name for the sample to find its recording.
            const std::string id = std::to_string(1700000000000 + next_);
            (void)clip(next_++, corrected);
            log_ += dictation_json(id, pasted, pasted, 1) + "\n" + label_json(id, "fixed", &corrected) + "\n";
        }
        write_log(log_);
    }
    fs::path settings_file() const { return root_ / "com.quillomat.app" / "settings.json"; }
    // Puts the kind before each from, so one list comparison checks kinds, names and order
    // together.
    static std::vector<std::string> froms(const std::vector<PromotionEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.kind + ":" + e.from);
        return out;
    }

    std::string log_;
    // Runs on across calls within a test, so clip numbers follow the order of the corrections: two
    // of one and then one of another give clips 1, 2 and 3.
    int next_ = 1;
};

TEST_F(Pass, PromotesTheProvenPairsUpToTheLimitsAndRecordsThem) {
    fixed("note teh here", "note tea here", 5);
    fixed("a cluster here", "a Klaster here", 4);  // a common English word: the risk check drops it
    fixed("call zorbo here", "call Zorba here", 3);
    fixed("use graph queue", "use GraphQL", 2);     // fourth: cut before the risk check
    fixed("the colour here", "the color here", 1);  // one fix: a suggestion only
    // Guards the test data: if the risk check came to judge these words differently, the test
    // would stop here instead of failing on the promotions below.
    ASSERT_TRUE(formatting::classify_correction("cluster"));
    ASSERT_FALSE(formatting::classify_correction("zorbo"));
    FakeEngine engine{[](int, bool) -> Result<std::string> { return "x"; }, "", {}};

    const LearningPassResult result = run_learning_pass(false, engine.recogniser());
    // Counts the pairs evaluated, including the single correction and those not promoted. Of the
    // fixes 5, 4, 3, 2 and 1, the first three go to the risk check and two survive it.
    EXPECT_EQ(result.evaluated, 5u);
    EXPECT_EQ(froms(result.promoted), (std::vector<std::string>{"correction:teh", "correction:zorbo"}));
    // The time comes from the clock, so it is copied from the result here and checked separately
    // for being in milliseconds; a value in seconds would be about a thousand times too small.
    EXPECT_EQ(result.promoted[0],
              (PromotionEntry{"correction", "teh", "tea", 5, result.promoted[0].at, false}));
    EXPECT_GT(result.promoted[0].at, 1'700'000'000'000u);
    EXPECT_TRUE(engine.calls.empty()) << "the command's pass recognises nothing";

    const settings::Settings s = settings::settings_snapshot();
    ASSERT_EQ(s.correctionMap.size(), 2u);
    EXPECT_EQ(s.correctionMap[1], (settings::CorrectionPair{"zorbo", "Zorba", true, false, std::nullopt}));
    // The stored log runs oldest first, in the order of promotion, while the reader below returns
    // it reversed.
    EXPECT_EQ(s.learningLog, result.promoted);
    auto stored = files::read_all(settings_file());
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("\"zorbo\""), std::string::npos) << "saved, not only in memory";

    // Newest first; a second pass finds nothing new.
    const auto log = get_learning_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].from, "zorbo");
    EXPECT_TRUE(run_learning_pass(false, engine.recogniser()).promoted.empty());
}

TEST_F(Pass, WithLearningOrAutomaticPromotionOffNothingIsWritten) {
    fixed("note teh here", "note tea here", 3);
    for (auto [learning, promote] :
         {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
        allow(learning, promote);
        // A log past its limit would be trimmed by a pass that promotes.
        ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
            s.learningLog.assign(301, PromotionEntry{"correction", "old", "new", 2, 1, false});
        }));
        // Read after both updates above, since each of them writes the file; from here on, any
        // change is the pass's own.
        const auto before = files::read_all(settings_file());
        ASSERT_TRUE(before);
        FakeEngine engine{[](int, bool) -> Result<std::string> { return "x"; }, "", {}};
        // Asks for the vocabulary trial too, so the empty call list shows that the switches stop
        // recognition as well as promotion, while evaluation still runs.
        const LearningPassResult result = run_learning_pass(true, engine.recogniser());
        EXPECT_EQ(result.evaluated, 1u);
        EXPECT_TRUE(result.promoted.empty());
        EXPECT_TRUE(engine.calls.empty());
        EXPECT_EQ(files::read_all(settings_file()).value_or(""), *before) << learning << promote;
        EXPECT_EQ(settings::settings_snapshot().learningLog.size(), 301u);
    }
}

TEST_F(Pass, TheLogKeepsItsNewest300) {
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        // Fills the log exactly to its limit. One promotion makes 301 entries, so w0 goes and w1
        // becomes the oldest.
        for (std::uint64_t i = 0; i < 300; ++i)
            s.learningLog.push_back({"correction", "w" + std::to_string(i), "x", 2, i, false});
    }));
    fixed("note teh here", "note tea here", 2);
    const LearningPassResult result = run_learning_pass(false);
    ASSERT_EQ(result.promoted.size(), 1u);
    const auto log = settings::settings_snapshot().learningLog;
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log.front().from, "w1");
    EXPECT_EQ(log.back().from, "teh");
}

TEST_F(Pass, APromotionWhoseSaveFailsIsNeitherReportedNorKept) {
    fixed("note teh here", "note tea here", 2);
    fixed("ship to cooper netties", "ship to Kubernetes", 1);
    // Each recognition with the term gives the reference, so the term helps.
    FakeEngine engine{[](int clip, bool t) -> Result<std::string> {
                          // Clips 1 and 2 belong to the "teh" corrections, so clip 3 is the one
                          // whose reference holds Kubernetes.
                          return t && clip == 3 ? std::string("ship to Kubernetes")
                                                : std::string("ship to it");
                      },
                      "Kubernetes",
                      {}};
    const auto before = files::read_all(settings_file());
    // The save's temporary file cannot be created where a folder stands.
    fs::create_directories(root_ / "com.quillomat.app" / "settings.json.tmp");

    const LearningPassResult failed = run_learning_pass(true, engine.recogniser());
    EXPECT_EQ(failed.evaluated, 1u);
    EXPECT_TRUE(failed.promoted.empty());
    // Memory must match the file after a failed save. A pair left in the map would count as
    // already known, so the next pass would skip it and it would never be reported.
    const settings::Settings s = settings::settings_snapshot();
    EXPECT_TRUE(s.correctionMap.empty());
    EXPECT_TRUE(s.customVocabulary.empty());
    EXPECT_TRUE(s.learningLog.empty());
    EXPECT_TRUE(get_learning_log().empty());
    EXPECT_EQ(files::read_all(settings_file()).value_or(""), before.value_or(""));
    EXPECT_FALSE(engine.calls.empty()) << "the vocabulary trial ran";

    fs::remove(root_ / "com.quillomat.app" / "settings.json.tmp");
    // The same two promotions now succeed, which shows the failed pass left nothing behind that
    // blocks another attempt.
    const LearningPassResult saved = run_learning_pass(true, engine.recogniser());
    EXPECT_EQ(froms(saved.promoted), (std::vector<std::string>{"correction:teh", "biasing:Kubernetes"}));
    // A vocabulary entry has no wrong form to replace, so from and to both hold the term; its
    // fixes are the clips it improved, here one.
    EXPECT_EQ(saved.promoted[1],
              (PromotionEntry{"biasing", "Kubernetes", "Kubernetes", 1, saved.promoted[1].at, false}));
    EXPECT_EQ(settings::settings_snapshot().customVocabulary, (std::vector<std::string>{"Kubernetes"}));
}

TEST_F(Pass, TheScheduledPassPromotesAtMostTwoTermsThatHelp) {
    fixed("deploy cooper netties", "deploy Kubernetes", 2);
    fixed("use super base", "use Supabase", 1);
    // One clip serves three terms, each tried in a recognition of its own, so each earns one fix
    // from it.
    fixed("ask jon", "ask Jon and Kubectl and Terraform", 1);
    // Every term helps wherever it is tried: the recognition with the term gives the reference.
    const LearningPassResult result =
        run_learning_pass(true, reference_when_prompted({{1, "deploy Kubernetes"},
                                                         {2, "deploy Kubernetes"},
                                                         {3, "use Supabase"},
                                                         {4, "ask Jon and Kubectl and Terraform"}}));
    // Kubernetes fixes two clips; the four others one each, and of those Jon is first in the miner's order.
    EXPECT_EQ(froms(result.promoted), (std::vector<std::string>{"biasing:Kubernetes", "biasing:Jon"}));
    EXPECT_EQ(result.promoted[0].fixes, 2u);
    EXPECT_EQ(settings::settings_snapshot().customVocabulary,
              (std::vector<std::string>{"Kubernetes", "Jon"}));
}

TEST_F(Pass, LearningLogIsReadAfterLoadingTheSettingsWhenNothingHasYet) {
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.learningLog = {{"correction", "teh", "the", 2, 1, false},
                         {"biasing", "Kubectl", "Kubectl", 1, 2, true}};
    }));
    // Drops the settings held in memory but leaves the file, so the log below has to come from
    // disk.
    settings::reset_store_for_tests();
    const auto log = get_learning_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].from, "Kubectl");
    // Compared as text, which fixes the key names and their order. The reverted entry stays in the
    // log with its flag set.
    EXPECT_EQ(json::write_compact(to_value(log)),
              R"([{"kind":"biasing","from":"Kubectl","to":"Kubectl","fixes":1,"at":2,"reverted":true},)"
              R"({"kind":"correction","from":"teh","to":"the","fixes":2,"at":1,"reverted":false}])");
    LearningPassResult r{3, {log[1]}};
    EXPECT_EQ(
        json::write_compact(to_value(r)),
        R"({"evaluated":3,"promoted":[{"kind":"correction","from":"teh","to":"the","fixes":2,"at":1,"reverted":false}]})");
}

}  // namespace
}  // namespace q::learning
