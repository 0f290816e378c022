/*
 * Tests the quarantine of risky corrections and the word list behind it. The first test runs whole
 * pairs through quarantine_risky_corrections and compares every field afterwards; the second calls
 * is_known_bad_correction directly, without the risk check.
 */
#include "settings/migration.h"

#include <gtest/gtest.h>

#include <string>

namespace q::settings {
namespace {

TEST(Quarantine, DisablesRiskyPairsAndKeepsTheRest) {
    // The braces give from, to, enabled, riskOverride and quarantineReason, in that order.
    struct Case {
        CorrectionPair before;
        CorrectionPair after;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        // Listed whatever the case and surrounding white space; the risk check skips all-capital words.
        {{" STORE ", "Stor", true, false, none}, {" STORE ", "Stor", false, false, "known bad correction"}},
        {{"SHARK", "Shar", true, false, none}, {"SHARK", "Shar", false, false, "known bad correction"}},
        {{"GEMINI\t", "Gemma", true, false, none}, {"GEMINI\t", "Gemma", false, false, "known bad correction"}},
        // The risk check's reason wins over the list's text.
        {{"store", "Stor", true, false, none}, {"store", "Stor", false, false, "common English word"}},
        {{"Store", "Stor", true, false, none}, {"Store", "Stor", false, false, "common English word"}},
        {{"", "x", true, false, none}, {"", "x", false, false, "empty"}},
        {{"ok", "okay", true, false, "old"}, {"ok", "okay", false, false, "too short / ambiguous"}},
        // Neither listed nor judged: left exactly as it was.
        {{"PRODUCTS", "Products", true, false, none}, {"PRODUCTS", "Products", true, false, none}},
        {{"PRODUCT.", "Product", true, false, none}, {"PRODUCT.", "Product", true, false, none}},
        {{"Quillomatt", "Quillomat", false, false, "kept"}, {"Quillomatt", "Quillomat", false, false, "kept"}},
        // The user's override is never second-guessed.
        {{" STORE ", "Stor", true, true, none}, {" STORE ", "Stor", true, true, none}},
        {{"store", "Stor", true, true, none}, {"store", "Stor", true, true, none}},
    };
    // All rows go through a single call, so comparing by index also shows that no pair was added,
    // dropped or moved.
    Settings s;
    std::vector<CorrectionPair> expected;
    for (const Case& c : cases) {
        s.correctionMap.push_back(c.before);
        expected.push_back(c.after);
    }
    quarantine_risky_corrections(s);
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same range.
    ASSERT_EQ(s.correctionMap.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(s.correctionMap[i], expected[i]) << "pair " << i << " from \"" << expected[i].from << "\"";
    }
}

TEST(Quarantine, KnownBadListMatchesWholeTrimmedWordsOnly) {
    struct Case {
        std::string from;
        bool listed;
    };
    // Trimming touches the ends only, so "st ore" is not listed, and neither a longer word nor a
    // phrase that starts with a listed word counts. Empty text is not listed either; in the test
    // above its reason "empty" comes from the risk check.
    const Case cases[] = {
        {"shark", true},   {"Solar", true},  {" store ", true}, {"GEMINI", true},  {"\tproduct\n", true},
        {"stores", false}, {"product.", false}, {"st ore", false}, {"", false}, {"solar panel", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_known_bad_correction(c.from), c.listed) << c.from;
}

}  // namespace
}  // namespace q::settings
