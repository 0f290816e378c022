#include "formatting/risk.h"

#include <gtest/gtest.h>

#include <vector>

namespace q::formatting {
namespace {

struct RiskCase {
    const char* phrase;
    std::optional<std::string> reason;
};

// Runs against the embedded list, which holds "the", "cluster", "don't" and "i'm" but not "zorblat" or "xq".
TEST(ClassifyCorrection, JudgesPhrasesWordByWord) {
    const std::optional<std::string> none;
    const std::string empty(kRiskEmpty), short_word(kRiskTooShort), common(kRiskCommonWord);
    const std::vector<RiskCase> cases = {
        {"", empty},
        {"   ", empty},
        {"\t\xE2\x80\x83\n", empty},  // em space counts as white space
        {"ok", short_word},
        {"is", short_word},  // listed, but the length rule comes first
        {"\xC3\xA9t", short_word},  // two letters, one of them outside ASCII
        {"the", common},
        {"The", common},
        {"  the  ", common},
        {"PhD", none},
        {"mRNA", none},
        {"USB", none},
        {"v2", none},
        {"file.txt", none},
        {"a/b", none},
        {"a\\b", none},
        {"snake_case", none},
        {"the.", common},
        {"_the_", common},
        {"(cluster)", common},
        {"xq the", short_word},
        {"zorblat cluster", common},
        {"zorblat v2", none},
        {"zorblat", none},
        {"... ...", none},
        {"don't", common},
        {"i'm", common},  // the last line of the list, which has no line end
        {"x-y", none},  // not letters only, and not listed
        {"\xC3\xA9l\xC3\xA9phant", none},  // non-ASCII letters are not folded or found
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_correction(c.phrase), c.reason) << "phrase: \"" << c.phrase << "\"";
    }
}

TEST(LoadWordList, ReadsFirstFieldOfEveryLine) {
    struct Case {
        const char* name;
        std::string text;
        std::unordered_set<std::string> words;
    };
    const std::vector<Case> cases = {
        {"crlf with bom, no final line end", "\xEF\xBB\xBFthe 23135851162\r\nof 13151942776\r\nand 12997637966",
         {"the", "of", "and"}},
        {"lf with final line end", "\xEF\xBB\xBFthe 1\nof 2\n", {"the", "of"}},
        {"several marks, blank lines, upper case", "\xEF\xBB\xBF\xEF\xBB\xBFWord 1\n\n   \r\nOther\tx\nword 3",
         {"word", "other"}},
        {"leading blanks before the field", "  spaced 5\n", {"spaced"}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        std::unordered_set<std::string> words;
        load_word_list(c.text, words);
        EXPECT_EQ(words, c.words) << c.name;
    }
}

}  // namespace
}  // namespace q::formatting
