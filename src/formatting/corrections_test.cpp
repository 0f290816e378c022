/*
 * Exercises the correction rewriting at three levels: one pair on plain text, a list of pairs
 * passed in directly, and the map read from the settings store. The first two are pure calls that
 * compare text and count together. The last runs in a fixture that sets up the store around a
 * temporary directory and follows correctionsApplied as calls add to it.
 */
#include "formatting/corrections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "settings/store.h"

namespace q::formatting {
namespace {

using settings::CorrectionPair;

TEST(ReplaceWholeWord, MatchesWholeWordsWithAsciiFolding) {
    struct Case {
        const char* from;
        const char* to;
        const char* text;
        const char* expected;
        std::uint64_t count;
    };
    // Only the first matched character decides the case, so "TEH" gives "The". Inserted text is
    // not scanned again, so "a" to "a a" ends. In "aaa" the phrase "aa" fails at index 0 on its
    // right neighbour and at index 1 on its left.
    const std::vector<Case> cases = {
        {"teh", "the", "teh cat", "the cat", 1},
        {"teh", "the", "Teh cat", "The cat", 1},
        {"teh", "the", "TEH cat", "The cat", 1},
        {"cat", "dog", "cats, cat_food, 3cat", "cats, cat_food, 3cat", 0},
        {"cat", "dog", "cat's cat-like (cat)", "dog's dog-like (dog)", 3},
        {"new york", "New York", "NEW YORK", "New York", 1},
        {"new york", "New York", "new yorker", "new yorker", 0},
        {"new york", "New York", "new  york", "new  york", 0},
        {"a", "a a", "a b a", "a a b a a", 2},
        {"um", "", "so um yes", "so  yes", 1},
        {"", "x", "any text", "any text", 0},
        {"cat", "dog", "", "", 0},
        {"cat", "dog", "caf\xC3\xA9" "cat cat\xC3\xA9", "caf\xC3\xA9" "cat cat\xC3\xA9", 0},  // é is a word character
        {"gif", "\xC3\x9F" "x", "Gif", "SSx", 1},  // full upper-case mapping of the first character
        {"\xC3\xA9t\xC3\xA9", "summer", "\xC3\x89t\xC3\xA9 \xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9 summer", 1},
        {"x", "y", "\xC3\x89x x\xE2\x80\x94x", "\xC3\x89x y\xE2\x80\x94y", 2},  // em dash is a boundary
        {"aa", "b", "aaa", "aaa", 0},
        {"aa", "b", "aa aa", "b b", 2},
    };
    for (const auto& c : cases) {
        // The parentheses keep the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ(replace_whole_word(c.text, c.from, c.to), (Replaced{c.expected, c.count}))
            << c.from << " -> " << c.to << " in \"" << c.text << "\"";
    }
}

TEST(ApplyCorrectionPairs, AppliesEnabledPairsInOrder) {
    const CorrectionPair alpha_beta{.from = "alpha", .to = "beta"};
    const CorrectionPair beta_gamma{.from = "beta", .to = "gamma"};
    CorrectionPair disabled{.from = "alpha", .to = "omega"};
    disabled.enabled = false;

    // One replacement by each pair: alpha to beta, then beta to gamma, hence 2.
    EXPECT_EQ(apply_correction_pairs("alpha", {alpha_beta, beta_gamma}), (Replaced{"gamma", 2}));
    // The beta pair has already had its turn when "beta" appears, so it stays.
    EXPECT_EQ(apply_correction_pairs("alpha", {beta_gamma, alpha_beta}), (Replaced{"beta", 1}));
    EXPECT_EQ(apply_correction_pairs("alpha", {disabled}), (Replaced{"alpha", 0}));
    EXPECT_EQ(apply_correction_pairs("Alpha and alpha", {disabled, alpha_beta}), (Replaced{"Beta and beta", 2}));
    // Even an empty list repairs the text: the stray byte becomes U+FFFD.
    EXPECT_EQ(apply_correction_pairs("broken \xFF byte", {}), (Replaced{"broken \xEF\xBF\xBD byte", 0}));
}

class ApplyCorrectionMap : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at once in separate directories.
        dir_ = std::filesystem::temp_directory_path() / ("quillomat-corrections-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        settings::reset_store_for_tests();
        settings::load_settings();
    }
    void TearDown() override {
        settings::reset_store_for_tests();
        std::filesystem::remove_all(dir_);
    }
    static void set_map(std::vector<CorrectionPair> map) {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(settings::update_settings([&](settings::Settings& s) { s.correctionMap = map; }));
    }
    static std::uint64_t applied() { return settings::settings_snapshot().correctionsApplied; }

    std::filesystem::path dir_;
};

TEST_F(ApplyCorrectionMap, CountsReplacementsOnlyWhenThereAreSome) {
    EXPECT_EQ(apply_correction_map("teh cat"), "teh cat");
    EXPECT_EQ(applied(), 0u);

    set_map({{.from = "teh", .to = "the"}, {.from = "recieve", .to = "receive"}});
    // The map is set, but a zero count skips the counter update.
    EXPECT_EQ(apply_correction_map("nothing to fix"), "nothing to fix");
    EXPECT_EQ(applied(), 0u);

    EXPECT_EQ(apply_correction_map("Teh cat will recieve teh mail"), "The cat will receive the mail");
    // "Teh" and "teh" make two, "recieve" the third.
    EXPECT_EQ(applied(), 3u);
    EXPECT_EQ(apply_correction_map("teh end"), "the end");
    EXPECT_EQ(applied(), 4u);
}

}  // namespace
}  // namespace q::formatting
