/*
 * Covers both miners at three levels: candidates from a single fix, tallies over samples built in
 * memory, and whole runs over a log and settings in a scratch store. The tables pin which
 * differences count as mishearings and which words count as terms; the later tests pin ordering,
 * the cut at 30 and the way log lines are joined by id. The fixture tests also change the stored
 * settings between calls, which shows that each call reads them again.
 */
#include "learning/eval/miners.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "learning/test_fixture.h"
#include "settings/store.h"

namespace q::learning {
namespace {

using namespace q::learning::testing;
using Candidates = std::vector<std::pair<std::string, std::string>>;

TEST(CorrectionCandidates, ReplacementsThatLookLikeMishearings) {
    struct Case {
        const char* pasted;
        const char* corrected;
        Candidates want;
    };
    // Each row aligns two texts and lists the surviving runs in text order. In "meet jon" to "meet
    // john smith" the run has one old and two new tokens, so nothing is reported although jon and
    // john are alike.
    const Case cases[] = {
        {"please deploy the super base app", "Please deploy the Supabase app.", {{"super base", "Supabase"}}},
        {"hello world", "Hello, world.", {}},  // case and punctuation only
        {"send it to john", "send it to Jon", {{"john", "Jon"}}},
        {"over their now", "over there now", {}},  // stopwords
        {"a cat", "the cat", {}},
        {"put it in the ox", "put it in the box", {{"ox", "box"}}},
        {"the x marks", "the ax marks", {}},  // fewer than 2 characters
        {"use graph queue here", "use GraphQL here", {{"graph queue", "GraphQL"}}},  // exactly 0.6
        {"run cube control now", "run kubectl now", {}},                             // 1 - 5/11
        {"x y", "xy", {}},  // the new token needs 3 characters
        {"x y z", "xyz", {{"x y z", "xyz"}}},
        {"in it", "init", {}},                                            // stopwords on the old side
        {"call bob smith jones jr now", "call bobsmithjonesjr now", {}},  // four old tokens
        {"call bob smith jones now", "call bobsmithjones now", {{"bob smith jones", "bobsmithjones"}}},
        {"call jon", "call jon jonson", {}},                 // insertion only
        {"ship it friday", "ship it", {}},                   // deletion only
        {"meet jon", "meet john smith", {}},                 // one old token, several new
        {"teh cat and teh dog", "the cat and the dog", {}},  // "the" is a stopword
        {"teh cat and teh dog", "tea cat and tea dog", {{"teh", "tea"}, {"teh", "tea"}}},
        {"the colour and", "the color and", {{"colour", "color"}}},
        {"", "Supabase", {}},  // a fix without a dictation line
        {"word word", "", {}},
    };
    // Candidates are compared with their letter case and their order; a run that occurs twice is
    // expected twice, because counting happens later in the miner.
    for (const Case& c : cases) {
        EXPECT_EQ(correction_candidates(c.pasted, c.corrected), c.want) << c.pasted << " -> " << c.corrected;
    }
}

// Builds fixed samples whose ids count up from one start. The ids have equal length, so the map's
// byte order is the list's order, and tests can rely on which spelling is met first.
MinerSamples fixes(const std::vector<std::pair<std::string, std::string>>& pasted_and_fixed) {
    MinerSamples out;
    std::uint64_t id = 1700000000000;
    for (const auto& [pasted, fixed] : pasted_and_fixed) out[std::to_string(id++)] = {pasted, fixed};
    return out;
}

TEST(CorrectionPairMiner, TalliesByLowerCasedPairKeepingTheFirstSpelling) {
    // Both fixes lower-case to john and jon, so they add up to 2, and the lower id supplies the
    // reported spelling.
    MinerSamples samples = fixes({{"ask John", "ask Jon"}, {"ask JOHN now", "ask jon now"}});
    samples["1700000000009"] = {"ask john", std::nullopt};  // not fixed: not mined
    EXPECT_EQ(mine_correction_pairs(samples, {}), (std::vector<MinedCorrectionPair>{{"John", "Jon", 2}}));
}

TEST(CorrectionPairMiner, FromsInTheCorrectionMapAreNotReported) {
    const MinerSamples samples = fixes({{"send to john", "send to Jon"}, {"use teh app", "use tea app"}});
    // The map sends JOHN to Jonathan while the fix says Jon. The pair is still left out, since
    // only the from is compared, and without regard to ASCII case.
    const std::vector<settings::CorrectionPair> map{
        {"JOHN", "Jonathan", false, false, "common English word"}};
    EXPECT_EQ(mine_correction_pairs(samples, map), (std::vector<MinedCorrectionPair>{{"teh", "tea", 1}}));
}

TEST(CorrectionPairMiner, OrderIsCountThenLowerCasedFromThenToAndCutAt30) {
    // gamma appears twice and so leads with count 2. The two beta rows share count and from, which
    // leaves the to to order them. The trailing ok matches on both sides and gives each alignment
    // an anchor.
    std::vector<std::pair<std::string, std::string>> list = {
        {"Zeta ok", "Zetta ok"}, {"beta ok", "betta ok"}, {"beta ok", "bettah ok"},
        {"gamma ok", "gama ok"}, {"gamma ok", "gama ok"},
    };
    // 30 more pairs seen once each, all sorting after the ones above.
    for (int i = 0; i < 30; ++i) {
        // The number keeps the words distinct once the letters repeat after 26, and the zz prefix
        // sorts them behind zeta. With the four pairs above that makes 34, so the cut removes four
        // of these.
        const std::string w = "zz" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
        list.push_back({w + " ok", w + "x ok"});
    }
    const auto mined = mine_correction_pairs(fixes(list), {});
    ASSERT_EQ(mined.size(), 30u);
    EXPECT_EQ(mined[0], (MinedCorrectionPair{"gamma", "gama", 2}));
    EXPECT_EQ(mined[1], (MinedCorrectionPair{"beta", "betta", 1}));
    EXPECT_EQ(mined[2], (MinedCorrectionPair{"beta", "bettah", 1}));
    EXPECT_EQ(mined[3], (MinedCorrectionPair{"Zeta", "Zetta", 1})) << "beta before Zeta: lower-cased order";
}

class MinerLog : public ScratchStore {};

TEST_F(MinerLog, JoinsTheLogByIdWhereOnlyFixedLabelsCount) {
    const std::string fixed_text = "call Jon", other = "call John", jon = "meet Jon";
    std::string log;
    // A fixed label before its dictation line, then a later "correct" that does not take the fix back.
    log += label_json("1700000000001", "fixed", &fixed_text) + "\n";
    // The label above came first and created the entry; this line must fill in the pasted text
    // without losing the fix.
    log += dictation_json("1700000000001", "call john", "call john", 1) + "\n";
    // Carries a different text, so the test would notice if a label with another verdict replaced
    // the corrected text.
    log += label_json("1700000000001", "correct", &other) + "\n";
    // The last fixed label wins; one whose text is not a string leaves no fix.
    log += dictation_json("1700000000002", "meet john", "meet john", 2) + "\n";
    log += label_json("1700000000002", "fixed", &jon) + "\n";
    log += dictation_json("1700000000003", "ring john", "ring john", 3) + "\n";
    log += label_json("1700000000003", "fixed", &jon) + "\n";
    // A null text after a good fix: the sample has to end up with no correction instead of falling
    // back to the earlier one.
    log += label_json("1700000000003", "fixed", nullptr) + "\n";
    // A fix for an id without a dictation line is aligned against an empty text.
    log += label_json("1700000000004", "fixed", &jon) + "\n";
    // Lines the miner must not use.
    log += R"({"kind":"label","id":1700000000005,"verdict":"fixed","text":"x"})"
           "\n";
    log += R"({"kind":"note","id":"1700000000006","verdict":"fixed","text":"x"})"
           "\n";
    write_log(log);

    const MinerSamples samples = load_miner_samples();
    // Four ids only: the label with a numeric id and the line of kind "note" must not create
    // samples.
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples.at("1700000000001").corrected, fixed_text);
    EXPECT_EQ(samples.at("1700000000002").corrected, jon);
    // The optional itself is compared, so this tells a missing fix apart from one with an empty
    // text.
    EXPECT_EQ(samples.at("1700000000003").corrected, std::nullopt);
    EXPECT_EQ(samples.at("1700000000004").pasted, "");
    // The first two ids each give john to Jon. The third has no fix, and the fourth has an empty
    // pasted text, so its run is a pure insertion and yields no candidate.
    EXPECT_EQ(mine_correction_pairs(), (std::vector<MinedCorrectionPair>{{"john", "Jon", 2}}));

    // The log stays as it is and only the map changes, so the empty result below comes from the
    // new entry, which matches john despite its capital.
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.correctionMap.push_back({"John", "Jo", false, false, std::nullopt});
    }));
    EXPECT_TRUE(mine_correction_pairs().empty());
}

// Runs the miners first with nothing written and then with a log line that is not JSON; both must
// give empty lists and not an error.
TEST_F(MinerLog, NoStoreGivesEmptyLists) {
    EXPECT_TRUE(mine_correction_pairs().empty());
    EXPECT_TRUE(mine_dictionary_suggestions().empty());
    write_log("not json at all\n");
    EXPECT_TRUE(mine_correction_pairs().empty());
    EXPECT_TRUE(mine_dictionary_suggestions().empty());
}

TEST(CapitalizedTerms, WordsStartingUpperCaseWithSomeLowerCase) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // Punctuation is trimmed from the ends only, so an apostrophe or hyphen inside a term
    // survives. Hello is missing from the wanted list because it is a stopword.
    const Case cases[] = {
        {"deploy to Kubernetes", {"Kubernetes"}},
        {"The API", {}},  // a stopword, and a word without a lower-case letter
        {"I A \xC3\x87"
         "a iPhone",
         {"\xC3\x87"
          "a"}},  // Ça is a term; one letter or a small first letter is not
        {"(Kubernetes), and O'Brien's Well-Known", {"Kubernetes", "O'Brien's", "Well-Known"}},
        {"Deploy it now, Hello", {"Deploy"}},
        {"\xC3\x89"
         "mile\xC2\xA0Zola",
         {"\xC3\x89"
          "mile",
          "Zola"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(capitalized_terms(c.text), c.want) << c.text;

    // Drives the scan by hand: each call skips rejected words and resumes after the last term.
    // Once the text is used up, repeated calls keep returning nothing.
    WordScan scan{"one Two three Four"};
    EXPECT_EQ(next_capitalized_term(scan), "Two");
    EXPECT_EQ(next_capitalized_term(scan), "Four");
    EXPECT_EQ(next_capitalized_term(scan), std::nullopt);
    EXPECT_EQ(next_capitalized_term(scan), std::nullopt);
}

TEST(VocabularyMiner, TermsTheFixAddedThatThePastedTextAndVocabularyLack) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> samples;
        std::vector<std::string> vocabulary;
        std::vector<TermSuggestion> want;
    };
    const std::string zurich = "Z\xC3\xBCrich";
    // Vocabulary matching folds only A-Z: z for Z still hides the accented term, but an upper-case
    // accented letter against a lower-case one does not, so that row expects a suggestion.
    const Case cases[] = {
        {"new term", {{"deploy to cooper netties", "deploy to Kubernetes"}}, {}, {{"Kubernetes", 1}}},
        {"already a pasted term", {{"ask Jon", "ask Jon today"}}, {}, {}},
        {"stopword and capitals", {{"the api", "The API"}}, {}, {}},
        {"lower case in the pasted text hides nothing",
         {{"deploy kubernetes", "deploy Kubernetes"}},
         {},
         {{"Kubernetes", 1}}},
        {"vocabulary in another ASCII case", {{"x", "go Kubernetes"}}, {"kubernetes"}, {}},
        {"non-ASCII letters compare exactly", {{"x", "go " + zurich}}, {"Z\xC3\x9CRICH"}, {{zurich, 1}}},
        {"and a stored exact spelling hides", {{"x", "go " + zurich}}, {"z\xC3\xBCrich"}, {}},
        {"case makes two terms; repeats count",
         {{"x", "Kubernetes KuberNetes Kubernetes"}, {"y", "Zeta alpha Alpha"}},
         {},
         {{"Kubernetes", 2}, {"Alpha", 1}, {"KuberNetes", 1}, {"Zeta", 1}}},
        {"unfixed samples are not read", {}, {}, {}},
    };
    for (const Case& c : cases) {
        MinerSamples samples;
        std::uint64_t id = 1700000000000;
        // Ids count up so that each row's samples stay separate entries in the map.
        for (const auto& [pasted, fixed] : c.samples) samples[std::to_string(id++)] = {pasted, fixed};
        // Added to every row: its two words would qualify as terms, so they would show up in the
        // result if samples without a fix were mined.
        samples["1800000000000"] = {"Unfixed Words", std::nullopt};
        EXPECT_EQ(mine_dictionary_suggestions(samples, c.vocabulary), c.want) << c.name;
    }
}

TEST(VocabularyMiner, ByteOrderBreaksTiesAndTheListStopsAt30) {
    MinerSamples samples;
    // Zeta qualifies as a term but sorts behind the forty Term words, while alpha is rejected for
    // its small first letter.
    std::string fixed = "Zeta alpha";
    for (int i = 0; i < 40; ++i)
        fixed += " Term" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
    // Repeated comes last in the text and occurs twice, so it can lead the list only through its
    // count. That makes 42 distinct terms for 30 places.
    samples["1700000000000"] = {"", fixed + " Repeated Repeated"};
    const auto got = mine_dictionary_suggestions(samples, {});
    ASSERT_EQ(got.size(), 30u);
    EXPECT_EQ(got[0], (TermSuggestion{"Repeated", 2}));
    // Among the words with count 1, Terma0 sorts before Terma26 because 0 comes before 2 in the
    // byte after the letter.
    EXPECT_EQ(got[1].term, "Terma0");
    // Starts at 2 because the first place was won by count; from index 1 on every count is 1 and
    // only byte order decides.
    for (std::size_t i = 2; i < got.size(); ++i) EXPECT_LT(got[i - 1].term, got[i].term);
    for (const auto& t : got) EXPECT_NE(t.term, "Zeta") << "Z sorts after every Term";
}

// Goes through the stored log and settings. Both terms have count 1 and come in byte order;
// storing one of them in capitals then hides it on the next call.
TEST_F(MinerLog, VocabularyMinerReadsTheLogAndTheStoredVocabulary) {
    const std::string fix = "ship it to Kubernetes and Supabase";
    write_log(dictation_json("1700000000001", "ship it to cooper netties", "ship it to cooper netties", 1) +
              "\n" + label_json("1700000000001", "fixed", &fix) + "\n");
    EXPECT_EQ(mine_dictionary_suggestions(),
              (std::vector<TermSuggestion>{{"Kubernetes", 1}, {"Supabase", 1}}));
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.customVocabulary = {"SUPABASE"}; }));
    EXPECT_EQ(mine_dictionary_suggestions(), (std::vector<TermSuggestion>{{"Kubernetes", 1}}));
}

// Compares the compact text, so renaming or reordering a key fails here. The explicit vector types
// choose between the two to_value overloads.
TEST(MinerJson, KeysInTheirOrder) {
    EXPECT_EQ(json::write_compact(to_value(std::vector<MinedCorrectionPair>{{"teh", "the", 3}})),
              R"([{"from":"teh","to":"the","count":3}])");
    EXPECT_EQ(json::write_compact(to_value(std::vector<TermSuggestion>{{"Kubernetes", 2}})),
              R"([{"term":"Kubernetes","count":2}])");
}

}  // namespace
}  // namespace q::learning
