/*
 * Checks the trims and the splitting with tables of input and expected output, weighted towards
 * non-ASCII text written as raw UTF-8 bytes. Three trims share one table through a function
 * pointer, so the same kind of word can be compared across their character classes. Lifetimes
 * matter too: results are views into the literals of the tables.
 */
#include "formatting/words.h"

#include <gtest/gtest.h>

#include <vector>

namespace q::formatting {
namespace {

using TrimFn = std::string_view (*)(std::string_view);

struct TrimCase {
    const char* name;
    TrimFn trim;
    const char* word;
    const char* expected;
};

TEST(WordTrims, KeepOnlyTheirClassAtTheEnds) {
    // A hex escape takes in every hex digit after it, so the literal with the invalid bytes is
    // broken before "ab"; unbroken, the letters would become part of the escape.
    const std::vector<TrimCase> cases = {
        {"punct", trim_punctuation, "(Hello!)", "Hello"},
        {"punct", trim_punctuation, "--", ""},
        {"punct", trim_punctuation, "", ""},
        {"punct", trim_punctuation, "don't", "don't"},
        {"punct", trim_punctuation, "well-known,", "well-known"},
        {"punct", trim_punctuation, "3.5", "3.5"},
        {"punct", trim_punctuation, "\xC2\xBF\xC3\xA9t\xC3\xA9?", "\xC3\xA9t\xC3\xA9"},  // ¿été? keeps its letters
        {"punct", trim_punctuation, "\xE2\x80\x9C\xE2\x85\xA2\xE2\x80\x9D", "\xE2\x85\xA2"},  // Roman numeral is Nl
        {"punct", trim_punctuation, "\xF0\x9F\x98\x80ok\xF0\x9F\x98\x80", "ok"},  // emoji are not alphanumeric
        {"punct", trim_punctuation, "\xFF" "ab\xC3", "ab"},  // invalid bytes read as U+FFFD and go
        {"word", trim_to_word_chars, "'twas,", "'twas"},
        {"word", trim_to_word_chars, "(don't)", "don't"},
        {"word", trim_to_word_chars, "\xE2\x80\x99tis\xE2\x80\x99", "tis"},  // typographic apostrophe is not kept
        {"word", trim_to_word_chars, "\xC3\xA9t\xC3\xA9", "t"},
        {"letters", trim_to_letters, "3rd", "rd"},
        {"letters", trim_to_letters, "(uh)", "uh"},
        {"letters", trim_to_letters, "123", ""},
        {"letters", trim_to_letters, "uh-huh", "uh-huh"},
    };
    for (const auto& c : cases) {
        const std::string_view word = c.word;
        const std::string_view got = c.trim(word);
        EXPECT_EQ(got, c.expected) << c.name << " of \"" << c.word << "\"";
        // A sub-range of the input, never a copy.
        if (!got.empty()) {
            // Equal text alone would not reveal a view into other storage, so the pointers are
            // checked against the input's bounds. Empty results are left out, as they hold no
            // bytes to place.
            EXPECT_TRUE(got.data() >= word.data() && got.data() + got.size() <= word.data() + word.size());
        }
    }
}

// Leading, trailing and repeated white space must not produce empty words.
TEST(WordSplit, SplitsAtUnicodeWhiteSpaceRuns) {
    const std::vector<std::pair<const char*, std::vector<std::string_view>>> cases = {
        {"", {}},
        {" \t\n ", {}},
        {"a  b\tc", {"a", "b", "c"}},
        {"\xC2\xA0" "one\xE2\x80\xA8two\xE3\x80\x80", {"one", "two"}},  // no-break, line and ideographic spaces
        {"x\xE2\x80\x8By", {"x\xE2\x80\x8By"}},  // zero-width space is not White_Space
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(split_words(text), words) << text;
    // The characters at the ends take two and three bytes, so the backward walk must step over
    // whole code points.
    EXPECT_EQ(trim_white_space("\xC2\x85 hi \xE2\x80\x89"), "hi");
    // Only the run at the front counts; the blank after "x" is not returned.
    EXPECT_EQ(leading_white_space("\t x "), "\t ");
}

}  // namespace
}  // namespace q::formatting
