/*
 * These tests run the promotion, trim and revert calls against a real settings file and check what
 * ends up saved. The usual path is that start_with writes a file and loads the store from it, the
 * call under test changes the store, and from_file parses the file afresh. Comparing the parsed
 * file, not just the store's memory, proves that the change was saved. Expected entries come from
 * the correction, biasing and pair helpers, whose defaults (at 1, fixes 1, not reverted) have to
 * agree between the seeded log and the expected one.
 */
#include "settings/promotions.h"

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "settings/store.h"
#include "settings/store_test_support.h"

namespace q::settings {
namespace {

using testing::StoreTest;

class PromotionTest : public StoreTest {
  protected:
    // A store loaded from a file holding these lists.
    void start_with(const std::vector<CorrectionPair>& pairs, const std::vector<std::string>& terms,
                    const std::vector<PromotionEntry>& log) {
        // Fields the caller does not pass keep their defaults, so a test's outcome depends only on
        // its three lists.
        Settings s = default_settings();
        s.settingsVersion = 1;
        s.correctionMap = pairs;
        s.customVocabulary = terms;
        s.learningLog = log;
        auto text = write_settings_json(s);
        // A failed ASSERT returns from this helper only; the test that called it goes on running.
        ASSERT_TRUE(text) << text.error();
        write_file(*text);
        load_settings();
        // Loading must reproduce the written settings exactly. With that settled, a later
        // difference comes from the call under test.
        ASSERT_EQ(settings_snapshot(), s);
    }
    // Uses EXPECT because ASSERT needs a void function. On a parse failure it returns empty
    // Settings, so the caller's comparisons still run and fail visibly.
    Settings from_file() {
        auto parsed = parse_settings(read_file(file()));
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : Settings{};
    }
};

PromotionEntry correction(std::string from, std::string to, std::uint64_t at = 1, std::uint32_t fixes = 1,
                          bool reverted = false) {
    return {"correction", std::move(from), std::move(to), fixes, at, reverted};
}
// A term entry holds the term as both from and to, which is why it is copied here and not moved.
PromotionEntry biasing(std::string term, std::uint64_t at = 1, std::uint32_t fixes = 1,
                       bool reverted = false) {
    return {"biasing", term, term, fixes, at, reverted};
}
// Riskoverride is false and the quarantine reason absent, which is also the form the tests expect
// a newly promoted pair to have.
CorrectionPair pair(std::string from, std::string to, bool enabled = true) {
    return {std::move(from), std::move(to), enabled, false, std::nullopt};
}

// Of four candidates two survive. "Teh" meets the stored "teh", which blocks it although that pair
// is disabled, and "ACME" meets "acme", added moments earlier by the same call. "Über" is new
// beside "über" because Ü is not an ASCII letter.
TEST_F(PromotionTest, PairsMatchingAnyExistingFromIgnoringAsciiCaseAreSkipped) {
    start_with({pair("teh", "the", false), pair("über", "over")}, {}, {});
    std::vector<PromotionEntry> promoted{biasing("earlier")};  // the caller's list is only appended to
    ASSERT_TRUE(promote_correction_pairs(
        {{"Teh", "The", 3}, {"acme", "Acme", 2}, {"ACME", "Acme Inc", 5}, {"Über", "Over", 1}}, 1700000000123,
        promoted));
    // The surviving "acme" keeps its own count of 2; the skipped "ACME" does not add its 5 or
    // replace the target. Both entries carry the time passed to the call.
    const std::vector<PromotionEntry> added{correction("acme", "Acme", 1700000000123, 2),
                                            correction("Über", "Over", 1700000000123, 1)};
    EXPECT_EQ(promoted, (std::vector<PromotionEntry>{biasing("earlier"), added[0], added[1]}));
    Settings s = from_file();
    EXPECT_EQ(s.correctionMap, (std::vector<CorrectionPair>{pair("teh", "the", false), pair("über", "over"),
                                                            pair("acme", "Acme"), pair("Über", "Over")}));
    EXPECT_EQ(s.learningLog, added);
    // The file and the store's memory must agree after the save.
    EXPECT_EQ(s, settings_snapshot());
}

// "kubectl" matches the stored "Kubectl", and "QUILLOMAT" matches the "Quillomat" accepted just
// before it. " Quillomat" counts as a new term because its leading space takes part in the
// comparison and is stored untrimmed.
TEST_F(PromotionTest, TermsMatchingIgnoringAsciiCaseAreSkippedIncludingEarlierInTheCall) {
    // The unrelated log entry shows that new entries go after the existing ones.
    start_with({}, {"Kubectl"}, {correction("x", "y")});
    std::vector<PromotionEntry> promoted;
    ASSERT_TRUE(promote_vocabulary_terms(
        {{"kubectl", 4}, {"Quillomat", 2}, {"QUILLOMAT", 9}, {" Quillomat", 1}}, 42, promoted));
    EXPECT_EQ(promoted,
              (std::vector<PromotionEntry>{biasing("Quillomat", 42, 2), biasing(" Quillomat", 42, 1)}));
    Settings s = from_file();
    EXPECT_EQ(s.customVocabulary, (std::vector<std::string>{"Kubectl", "Quillomat", " Quillomat"}));
    EXPECT_EQ(s.learningLog, (std::vector<PromotionEntry>{correction("x", "y"), biasing("Quillomat", 42, 2),
                                                          biasing(" Quillomat", 42, 1)}));
}

TEST_F(PromotionTest, UnloadedStoreRefusesAndLeavesThePromotedListAlone) {
    std::vector<PromotionEntry> promoted;
    // The braced list makes all four calls before the loop body runs. Since start_with is not
    // called, each must fail with the same message.
    for (Status s : {promote_correction_pairs({{"teh", "the", 1}}, 1, promoted),
                     promote_vocabulary_terms({{"term", 1}}, 1, promoted), trim_learning_log(),
                     revert_promotion("teh")}) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "settings not initialized");
    }
    EXPECT_TRUE(promoted.empty());
}

TEST_F(PromotionTest, WithoutASettingsPathPromotionSucceedsAndWritesNothing) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // With both variables unset there is no place for a file, yet the store still counts as loaded
    // and accepts changes in memory.
    load_settings();
    ASSERT_TRUE(settings_loaded());
    std::vector<PromotionEntry> promoted;
    ASSERT_TRUE(promote_correction_pairs({{"teh", "the", 1}}, 5, promoted));
    EXPECT_EQ(promoted.size(), 1u);
    EXPECT_EQ(settings_snapshot().correctionMap, (std::vector<CorrectionPair>{pair("teh", "the")}));
    EXPECT_FALSE(std::filesystem::exists(root_ / "data"));
}

// The counts sit around the limit of 300: one below, exactly on it, one above and five above.
TEST_F(PromotionTest, TrimKeepsTheNewest300AndAlwaysSaves) {
    for (std::size_t count : {299u, 300u, 301u, 305u}) {
        SCOPED_TRACE(count);
        std::vector<PromotionEntry> log;
        // Each entry's time equals its position, so the oldest survivor can be read from its `at`.
        for (std::size_t i = 1; i <= count; ++i) log.push_back(correction("w" + std::to_string(i), "x", i));
        reset_store_for_tests();
        start_with({}, {}, log);
        // Compact on purpose: the trim's save rewrites the file in the pretty layout.
        auto compact = write_settings_compact(settings_snapshot());
        ASSERT_TRUE(compact);
        // This replaces the file after the store has loaded it. If the trim skipped its save at
        // 299 or 300 entries, the compact text would remain and the layout comparison would fail.
        write_file(*compact);
        ASSERT_TRUE(trim_learning_log());
        Settings s = from_file();
        EXPECT_EQ(read_file(file()), *write_settings_json(s))
            << "the file is written even when nothing is removed";
        // The expected log is the tail of the original, at most 300 entries, in unchanged order.
        std::vector<PromotionEntry> kept(
            log.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, 300)), log.end());
        EXPECT_EQ(s.learningLog, kept);
        // With 305 entries, 1 to 5 go and the first one left has at 305 - 299 = 6. With 299 or 300
        // the first stays 1.
        EXPECT_EQ(s.learningLog.front().at, count > 300 ? count - 299 : 1);
    }
}

// No log entry matches "Teh", so the call falls through to the pairs and removes both spellings,
// "teh" and "TEH". The vocabulary term "teh" stays, because only an unreverted "biasing" entry
// directs the revert at the vocabulary.
TEST_F(PromotionTest, RevertOfAFromWithoutEntriesRemovesMatchingPairsOnly) {
    start_with({pair("teh", "the"), pair("TEH", "tea"), pair("other", "x")}, {"teh"},
               {correction("other", "x")});
    ASSERT_TRUE(revert_promotion("Teh"));
    Settings s = from_file();
    EXPECT_EQ(s.correctionMap, (std::vector<CorrectionPair>{pair("other", "x")}));
    EXPECT_EQ(s.customVocabulary, (std::vector<std::string>{"teh"}));
    EXPECT_EQ(s.learningLog, (std::vector<PromotionEntry>{correction("other", "x")}));
}

TEST_F(PromotionTest, NewestUnrevertedEntryDecidesBetweenTermAndPairs) {
    // The log runs from oldest to newest, so for "acme" the term entry at 2 is newer than the
    // correction at 1.
    start_with({pair("acme", "Acme"), pair("keep", "it")}, {"ACME", "other"},
               {correction("acme", "Acme", 1), biasing("ACME", 2), correction("keep", "it", 3)});
    // The newer entry is a term: only the vocabulary loses it; both entries are marked.
    ASSERT_TRUE(revert_promotion("acme"));
    Settings s = from_file();
    EXPECT_EQ(s.customVocabulary, (std::vector<std::string>{"other"}));
    EXPECT_EQ(s.correctionMap, (std::vector<CorrectionPair>{pair("acme", "Acme"), pair("keep", "it")}));
    // The correction entry is marked too, although its pair is still in the map. That leaves no
    // unreverted match to point at a term, so a second call reaches the pair.
    EXPECT_EQ(s.learningLog,
              (std::vector<PromotionEntry>{correction("acme", "Acme", 1, 1, true),
                                           biasing("ACME", 2, 1, true), correction("keep", "it", 3)}));
    // Nothing unreverted matches any more: the pairs go.
    ASSERT_TRUE(revert_promotion("acme"));
    s = from_file();
    EXPECT_EQ(s.correctionMap, (std::vector<CorrectionPair>{pair("keep", "it")}));
    EXPECT_EQ(s.learningLog.size(), 3u) << "no entry is removed";
}

// "TEH" folds to "teh" and reverts it. "ÜBER" does not match "über", so that call still succeeds
// but removes nothing and marks nothing.
TEST_F(PromotionTest, RevertMatchesOnlyAsciiCase) {
    start_with({pair("teh", "the"), pair("über", "over")}, {},
               {correction("teh", "the"), correction("über", "over")});
    ASSERT_TRUE(revert_promotion("TEH"));
    ASSERT_TRUE(revert_promotion("ÜBER"));
    Settings s = from_file();
    EXPECT_EQ(s.correctionMap, (std::vector<CorrectionPair>{pair("über", "over")}));
    EXPECT_EQ(s.learningLog, (std::vector<PromotionEntry>{correction("teh", "the", 1, 1, true),
                                                          correction("über", "over")}));
}

}  // namespace
}  // namespace q::settings
