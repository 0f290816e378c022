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
        {"the cat the cat the cat", "the cat"},
        {"the big dog the big dog ran", "the big dog ran"},  // block of three
        {"no no", "no no"},
        {"no no no", "no"},
        {"no no X no X", "no no X"},
        {"very very good", "very very good"},
        {"I had had enough", "I had had enough"},
        {"I had had had enough", "I had enough"},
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
        // a stuttered article or pronoun, the hesitation's comma included
        {"I saw a a cat", "I saw a cat"},
        {"I saw a a a cat", "I saw a cat"},
        {"A a cat sat", "A cat sat"},
        {"I saw a, a cat", "I saw a cat"},
        {"so I, I don't know", "so I don't know"},
        {"i i think so", "i think so"},
        {"it was me and I I.", "it was me and I."},
        // an article replaced by another is a restart
        {"I saw a an apple", "I saw an apple"},
        {"pass me the a pen", "pass me a pen"},
        {"give me an a pen", "give me a pen"},
    };
    for (const auto& c : cases) EXPECT_EQ(remove_disfluencies(c.input), c.expected) << "input: \"" << c.input << "\"";
}

// Numbers read out (a phone number, a code, a year), spelled letters and symbols repeat on purpose; collapsing them
// would change what was said.
TEST(RemoveDisfluencies, KeepsNumbersAndSpelledLettersAsRead) {
    const std::vector<TextCase> cases = {
        {"call 555 555 1234", "call 555 555 1234"},
        {"my pin is 1 1 1 1", "my pin is 1 1 1 1"},
        {"five five five one two one two", "five five five one two one two"},
        {"dial 0 0 44", "dial 0 0 44"},
        {"at 5 at 5 then", "at 5 then"},  // a repeated phrase with a word in it is still a restart
        {"in twenty twenty we moved", "in twenty twenty we moved"},
        {"it was the year twenty twenty one", "it was the year twenty twenty one"},
        {"the year nineteen nineteen", "the year nineteen nineteen"},
        {"meet at ten ten p.m.", "meet at ten ten p.m."},
        {"sixty sixty split", "sixty sixty split"},
        {"twenty one twenty one", "twenty one twenty one"},
        {"a million million stars", "a million million stars"},
        {"one hundred hundred", "one hundred hundred"},
        {"thousand thousand", "thousand thousand"},
        {"the code is one o o seven", "the code is one o o seven"},
        {"room two oh oh five", "room two oh oh five"},
        {"the 21st 21st", "the 21st 21st"},  // a word holding a figure
        {"at 10:30 10:30", "at 10:30 10:30"},
        {"go to w w w dot example dot com", "go to w w w dot example dot com"},
        {"B B C news", "B B C news"},
        {"it is spelled a n n", "it is spelled a n n"},
        {"spelled b a n a n a", "spelled b a n a n a"},  // "a n a n" is a spelled word, not a repeated phrase
        {"a b a b a b", "a b a b a b"},
        {"the code is b 2 b 2", "the code is b 2 b 2"},
        {"H A W A I I", "H A W A I I"},  // the letter I among spelled letters
        {"so I I, think", "so I think"},  // the pronoun said again is a stutter
        // one-letter words among spelled letters, or not bare, or across a sentence end
        {"the letters are a a b", "the letters are a a b"},
        {"I said A A A batteries", "I said A A A batteries"},
        {"the file is called a a", "the file is called a a"},
        {"that is a a+ grade", "that is a a+ grade"},
        {"say i. i said", "say i. i said"},
        {"I saw the A team", "I saw the A team"},
        // symbols said twice are two symbols
        {"h t t p colon slash slash w w w dot example dot com", "h t t p colon slash slash w w w dot example dot com"},
        {"dot dot dot", "dot dot dot"},
        {"type dash dash help", "type dash dash help"},
        {"std colon colon vector", "std colon colon vector"},
        {"use underscore underscore init", "use underscore underscore init"},
        {"a star star b", "a star star b"},
        {"backslash backslash server", "backslash backslash server"},
        {"x less than less than two", "x less than less than two"},
        {"cat log greater than greater than all", "cat log greater than greater than all"},
        {"echo dollar dollar", "echo dollar dollar"},
        {"run bang bang", "run bang bang"},
        {"it costs less less than that", "it costs less than that"},  // only the operator is kept whole
    };
    for (const auto& c : cases) EXPECT_EQ(remove_disfluencies(c.input), c.expected) << "input: \"" << c.input << "\"";
}

TEST(RemoveDisfluenciesByLine, KeepsEveryLine) {
    const std::vector<TextCase> cases = {
        {"uh first\nthe the second\n", "First\nthe second\n"},
        {"one\r\ntwo", "one\ntwo"},
        {"\n\n", "\n\n"},
        {"go go\n  \t\nup up", "go\n  \t\nup"},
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
