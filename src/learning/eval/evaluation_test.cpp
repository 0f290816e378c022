/*
 * Checks the replay of mined pairs from a single pair up to a whole log. The first tests build
 * samples in memory and pin what counts as a fix or a break, the sort keys and the cut at 30. The
 * fixture test writes dictation and label lines to a scratch store, then runs mining, evaluation
 * and JSON output over them.
 */
#include "learning/eval/evaluation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "learning/test_fixture.h"

namespace q::learning {
namespace {

using namespace q::learning::testing;

TEST(EvaluatePair, CountsSamplesBroughtCloserAndPushedAway) {
    struct Case {
        const char* name;
        std::vector<TextEvalPair> set;
        std::optional<PairEvaluation> want;
    };
    // The count of 4 takes no part in the verdict; it comes back unchanged as the evidence, the
    // last number in the wanted results.
    const MinedCorrectionPair john{"john", "Jon", 4};
    // In "a fix and a break" the first sample goes from distance 1 to 0, but "john is here" goes
    // from 0 to 1, and that alone rejects the pair.
    const Case cases[] = {
        {"no labelled sample", {}, std::nullopt},
        {"one fix", {{"send it to john", "send it to Jon"}}, PairEvaluation{"john", "Jon", 1, 0, 4}},
        {"a fix and a break",
         {{"send it to john", "send it to Jon"}, {"john is here", "john is here"}},
         std::nullopt},
        {"applies to no sample", {{"send it to Jonathan", "send it to Jon"}}, std::nullopt},
        {"whole words only", {{"jonathan and jon_doe john_x", "x"}}, std::nullopt},
        {"distance unchanged", {{"john said", "Johnny said"}}, std::nullopt},
        {"ASCII case of the from is folded",
         {{"JOHN called", "Jon called"}, {"tell John", "tell Jon"}},
         PairEvaluation{"john", "Jon", 2, 0, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate_pair(john, c.set), c.want) << c.name;
}

TEST(EvaluatePairs, FixesThenCapitalisedToThenEvidenceThenFrom) {
    // Every pair fixes the samples that contain its from; fixes are set by how many do.
    std::vector<TextEvalPair> set;
    // Each sample differs from its expected text in the one word, so applying the pair takes it
    // from distance 1 to 0 and n becomes the pair's number of fixes.
    auto add = [&](const std::string& from, const std::string& to, int n) {
        for (int i = 0; i < n; ++i) set.push_back({"say " + from + " now", "say " + to + " now"});
    };
    add("jayson", "JSON", 1);
    add("receeve", "receive", 1);
    add("beta", "betta", 1);
    add("Zeta", "zetta", 1);
    add("emil", "\xC3\x89mile", 1);
    add("teh", "tea", 2);
    // The last pair occurs in no sample, so it has no fixes and must be missing from the result
    // despite its count of 7.
    const std::vector<MinedCorrectionPair> mined = {
        {"receeve", "receive", 9},   {"Zeta", "zetta", 1}, {"beta", "betta", 1},  {"jayson", "JSON", 1},
        {"emil", "\xC3\x89mile", 1}, {"teh", "tea", 1},    {"unused", "used", 7},
    };
    const std::vector<PairEvaluation> want = {
        {"teh", "tea", 2, 0, 1},
        {"emil", "\xC3\x89mile", 1, 0, 1},  // a capital beyond ASCII counts; then the from decides
        {"jayson", "JSON", 1, 0, 1},        // capitalised before more evidence
        {"receeve", "receive", 1, 0, 9},
        {"beta", "betta", 1, 0, 1},
        {"Zeta", "zetta", 1, 0, 1},  // lower-cased from: beta before Zeta
    };
    EXPECT_EQ(evaluate_pairs(mined, set), want);
    EXPECT_TRUE(evaluate_pairs(mined, {}).empty());
}

TEST(HasCapitalizedWord, FirstLetterOfAnyWord) {
    EXPECT_TRUE(has_capitalized_word("JSON"));
    EXPECT_TRUE(has_capitalized_word("lower Upper"));
    EXPECT_TRUE(has_capitalized_word("\xC3\x89mile"));
    EXPECT_FALSE(has_capitalized_word("iPhone"));
    EXPECT_FALSE(has_capitalized_word("(Paren"));
    EXPECT_FALSE(has_capitalized_word(""));
}

TEST(EvaluatePairs, AtMost30) {
    std::vector<MinedCorrectionPair> mined;
    std::vector<TextEvalPair> set;
    // All 35 pairs tie on fixes, capitals and evidence, leaving the from to decide. "wordz1" is
    // also found inside "wordz10", but the replacement works on whole words, so each pair still
    // fixes just its own sample.
    for (int i = 0; i < 35; ++i) {
        const std::string from = "wordz" + std::to_string(i), to = "wordy" + std::to_string(i);
        mined.push_back({from, to, 1});
        set.push_back({"a " + from, "a " + to});
    }
    const auto got = evaluate_pairs(mined, set);
    ASSERT_EQ(got.size(), 30u);
    EXPECT_EQ(got.front().from, "wordz0");
    // Byte order runs wordz0, wordz1, wordz10 to wordz19, wordz2, wordz20 to wordz29, wordz3,
    // wordz30 to wordz34, which makes 29 entries; wordz4 is the thirtieth, and wordz5 to wordz9
    // are cut.
    EXPECT_EQ(got.back().from, "wordz4") << "from order is byte order of the lower-cased text";
}

class EvaluationLog : public ScratchStore {};

TEST_F(EvaluationLog, KeepsPairsThatFixAndBreakNothingAcrossFixedAndCorrectSamples) {
    std::string log;
    std::uint64_t id = 1700000000000;
    // The dictation line and its label share one key, which is how the two are joined; the counter
    // moves on so that no two samples collide.
    auto sample = [&](const std::string& pasted, const std::string& verdict, const std::string& text) {
        const std::string key = std::to_string(id++);
        log += dictation_json(key, pasted, pasted, id) + "\n";
        log += label_json(key, verdict, &text) + "\n";
    };
    sample("use teh app", "fixed", "use tea app");
    sample("teh app again", "fixed", "tea app again");
    sample("ask john now", "fixed", "ask Jon now");
    sample("john is here", "correct", "");  // a sample marked correct that the john pair would damage
    // Two words become one: the pasted text is 2 edits from the fix and 0 after the replacement,
    // yet that is a single fix, since samples are counted and not edits.
    sample("use graph queue", "fixed", "use GraphQL");
    write_log(log);

    EXPECT_EQ(evaluate_correction_suggestions(),
              (std::vector<PairEvaluation>{{"teh", "tea", 2, 0, 2}, {"graph queue", "GraphQL", 1, 0, 1}}));
    // The text is compared whole, so the order of the keys is pinned along with their values.
    EXPECT_EQ(json::write_compact(to_value(evaluate_correction_suggestions())),
              R"([{"from":"teh","to":"tea","fixes":2,"breaks":0,"evidence":2},)"
              R"({"from":"graph queue","to":"GraphQL","fixes":1,"breaks":0,"evidence":1}])");
}

}  // namespace
}  // namespace q::learning
