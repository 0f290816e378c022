#include "formatting/disfluency.h"

#include <gtest/gtest.h>

#include <vector>

namespace q::formatting {
namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(RemoveDisfluencies, CollapsesRepeatsAndLeadingHesitation) {
    const std::vector<TextCase> cases = {
        {"the the cat", "the cat"},
        {"The the cat", "The cat"},
        {"I I I think so", "I think so"},
        {"I think I think so", "I think so"},
        {"a b a b a b", "a b"},
        {"the big dog the big dog ran", "the big dog ran"},  // block of three
        {"no no", "no no"},
        {"no no no", "no"},
        {"no no X no X", "no no X"},
        {"very very good", "very very good"},
        {"Well, well", "Well,"},
        {"um I think so", "I think so"},
        {"uh, maybe later", "Maybe later"},
        {"hey there", "There"},
        {"um um I agree", "I agree"},
        {"um", "um"},
        {"   um yes", "   Yes"},
        {"a  b   c ", "a b c"},
        {"   ", "   "},
        {"\r", "\r"},
        {"", ""},
        {"- - done", "- done"},  // punctuation-only words share the empty key
        {"umm \xC3\x9F" "e", "SSe"},  // the full upper-case mapping may be longer
        {"uh \xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
        {"erm 3 apples", "3 apples"},
    };
    for (const auto& c : cases) EXPECT_EQ(remove_disfluencies(c.input), c.expected) << "input: \"" << c.input << "\"";
}

// Digits read out (a phone number, a code) repeat on purpose; collapsing them would change the number.
TEST(RemoveDisfluencies, KeepsRepeatedDigits) {
    const std::vector<TextCase> cases = {
        {"call 555 555 1234", "call 555 555 1234"},
        {"my pin is 1 1 1 1", "my pin is 1 1 1 1"},
        {"five five five one two one two", "five five five one two one two"},
        {"dial 0 0 44", "dial 0 0 44"},
        {"at 5 at 5 then", "at 5 then"},  // a repeated phrase with a word in it is still a restart
    };
    for (const auto& c : cases) EXPECT_EQ(remove_disfluencies(c.input), c.expected) << "input: \"" << c.input << "\"";
}

TEST(RemoveDisfluenciesByLine, KeepsEveryLine) {
    const std::vector<TextCase> cases = {
        {"uh first\nthe the second\n", "First\nthe second\n"},
        {"one\r\ntwo", "one\ntwo"},
        {"\n\n", "\n\n"},
        {"a a\n  \t\nb b", "a\n  \t\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(remove_disfluencies_by_line(c.input), c.expected);
}

TEST(IsFillerWord, LooksAtTheLetterCore) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Um,", true},    {"(uh)", true},    {"MHM", true},     {"hmm...", true}, {"mm", true},  {"2erm", true},
        {"umm", false},   {"uhh", false},    {"uh-huh", false}, {"123", false},   {"", false},   {"hum", false},
    };
    for (const auto& [word, filler] : cases) EXPECT_EQ(is_filler_word(word), filler) << word;
}

TEST(TidyPunctuationSpacing, NormalisesSpaceAroundMarks) {
    const std::vector<TextCase> cases = {
        {"hello , world", "hello, world"},
        {"end .", "end."},
        {"wait ... what", "wait... what"},
        {"it costs 3.5 dollars", "it costs 3.5 dollars"},
        {"ok,then", "ok,then"},
        {"he said , 'hi'", "he said,'hi'"},
        {"  really ?  ! yes  ", "really?! yes"},
        {"(see , ) done", "(see,) done"},
        {"a\t,\nb", "a, b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tidy_punctuation_spacing(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace q::formatting
