/*
 * Exercises the text measures that mining and evaluation build on: a character similarity between
 * 0 and 1, an edit distance counted in words, a tokenizer and a stopword test. Each test runs a
 * table of literal inputs through one function, and the two distances are also called with their
 * arguments swapped. The tables pin where letter folding differs: the similarity lower-cases
 * beyond ASCII, while the word distance folds only A-Z.
 */
#include "learning/eval/distances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q::learning {
namespace {

TEST(TextSimilarity, CharactersOfTheLowerCasedTexts) {
    struct Case {
        const char* a;
        const char* b;
        float want;
    };
    // For non-empty texts the score is one minus the edit distance over the longer length: john
    // and jon are one edit apart across four characters, so 1 - 1/4 = 0.75. Two empty texts score
    // 0, not 1.
    const Case cases[] = {
        {"", "", 0.0f},
        {"", "abc", 0.0f},
        {"Hello", "hello", 1.0f},
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole",
         1.0f},  // ÉCOLE / école: full Unicode lower-casing
        {"teh", "the", 1.0f - 2.0f / 3.0f},
        {"colour", "color", 1.0f - 1.0f / 6.0f},
        {"na\xC3\xAFve", "naive", 1.0f - 1.0f / 5.0f},  // lengths in characters, not bytes
        {"graphqueue", "graphql", 0.6f},
        {"ab", "ax", 0.5f},
        {"superbase", "supabase", 1.0f - 2.0f / 9.0f},
        {"cubecontrol", "kubectl", 1.0f - 5.0f / 11.0f},
        {"john", "Jon", 0.75f},
        // Greek capital sigma lower-cases to the final sigma at the end of a word.
        {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82", 1.0f},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ on floats allows no tolerance, so a change in the precision or order of the
        // arithmetic can fail here.
        EXPECT_EQ(text_similarity(c.a, c.b), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(text_similarity(c.b, c.a), c.want) << "symmetric: " << c.a << " / " << c.b;
    }
    // The miners' thresholds are single-precision constants: these sit exactly on them and pass.
    EXPECT_GE(text_similarity("graphqueue", "graphql"), 0.6f);
    EXPECT_EQ(text_similarity("abcde", "abcxy"), 0.6f);
    EXPECT_LT(text_similarity("cubecontrol", "kubectl"), 0.6f);
}

TEST(WordEditDistance, WordsAtWhiteSpaceComparedIgnoringAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t want;
    };
    // One word replaced, added or removed costs 1: "the cat sat" to "a cat sat down" is a
    // replacement and an addition, so 2.
    const Case cases[] = {
        {"", "", 0},
        {"", "a b", 2},
        {"a b c", "", 3},
        {"Hello world", "hello WORLD", 0},
        {"hello, world", "hello world", 1},  // punctuation stays part of the word
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole",
         1},  // only A-Z fold
        {"  send   it to\tjohn ", "send it to Jon", 1},
        {"a\xC2\xA0"
         "b",
         "a b", 0},  // no-break space separates words
        {"a\xE3\x80\x80"
         "b c",
         "a b c", 0},  // so does the ideographic space
        {"the cat sat", "a cat sat down", 2},
        {"one two three", "three two one", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(word_edit_distance(c.a, c.b), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(word_edit_distance(c.b, c.a), c.want) << "symmetric: " << c.a << " / " << c.b;
    }
}

TEST(TokenizeWords, PiecesTrimmedOfPunctuationAtTheirEnds) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // Only the ends are trimmed, so 3.5 keeps its point, and a piece made of punctuation alone
    // yields no token.
    const Case cases[] = {
        {"  Hello, (world)!  -- e-mail ", {"Hello", "world", "e-mail"}},
        {"\xC2\xAB\xC3\x87"
         "a\xC2\xBB va?",
         {"\xC3\x87"
          "a",
          "va"}},  // «Ça» va?
        {"it costs 3.5 dollars.", {"it", "costs", "3.5", "dollars"}},
        {"don't\xC2\xA0stop", {"don't", "stop"}},
        {"", {}},
        {" -- ... !", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenize_words(c.text), c.want) << c.text;
}

TEST(Stopwords, TableAndAsciiCaseOnly) {
    EXPECT_EQ(STOPWORDS.size(), 68u);
    for (const char* w : {"The", "OK", "will", "HELLO", "a", "i", "regards"})
        EXPECT_TRUE(is_stopword(w)) << w;
    // The lookup does not trim: "the " with its trailing space is no stopword.
    for (const char* w : {"th\xC3\xA9", "Theirs", "", "the ", "oks", "its'"})
        EXPECT_FALSE(is_stopword(w)) << w;
}

}  // namespace
}  // namespace q::learning
