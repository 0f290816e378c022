// Random Unicode through every text rule and the correction map: nothing may crash, and what comes out is always
// valid UTF-8.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "formatting/corrections.h"
#include "formatting/disfluency.h"
#include "formatting/entities.h"
#include "formatting/format.h"
#include "formatting/risk.h"
#include "formatting/structured_rules.h"
#include "formatting/words.h"

namespace q::formatting {
namespace {

// Pieces that exercise the rules' own words and marks, mixed with arbitrary code points.
const std::vector<std::u32string> kPieces = {
    U" ", U"  ", U"\t", U"\n", U"\r\n", U"\u00A0", U"\u2028", U"\u3000", U".", U",", U"!", U"?", U"\"", U"'",
    U")", U"(", U"um", U"uh", U"no actually", U"at", U"the", U"ten", U"thirty", U"pm", U"p.m.", U"o'clock",
    U"may", U"fifth", U"of", U"dollars", U"percent", U"hundred", U"and", U"twenty", U"first", U"i", U"I'm",
    U"a", U"an", U"to", U"or", U"from", U"between", U"million", U"slash", U"e.g.", U"vs.", U"10:30", U"twenty-five",
    U"\u00DF", U"\u0345", U"\u01C5", U"e\u0301", U"\u0301\u0302\u0303", U"\U0001F600", U"\U0001F469\u200D\U0001F4BB",
    U"\uFFFD", U"\uFEFF", U"\u2019", U"\U00010400", U"\u0130", U"\uFB03",
};

// Builds a string from up to 40 draws, and zero draws give an empty string. Of the ten kinds, four
// take a piece from kPieces, two a printable ASCII character, and one each an arbitrary code
// point, a long run of the letter a, a stack of combining marks or a space. The rules' own words
// therefore turn up often enough to meet odd neighbours. Forty long runs would give the longest
// text, 12,000 code points.
std::u32string random_text(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    // Starts at 1, so U+0000 is not drawn; the upper bound is the last Unicode code point.
    // Surrogates lie inside this range and are replaced after the draw.
    std::uniform_int_distribution<std::uint32_t> any(1, 0x10FFFF);
    std::uniform_int_distribution<std::uint32_t> ascii(0x20, 0x7E);
    std::u32string out;
    const int n = count(rng);
    for (int k = 0; k < n; ++k) {
        switch (kind(rng)) {
            case 0: case 1: case 2: case 3: out += kPieces[piece(rng)]; break;
            case 4: case 5: out += static_cast<char32_t>(ascii(rng)); break;
            case 6: {
                char32_t c = any(rng);
                if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate cannot be encoded
                out += c;
                break;
            }
            case 7: out.append(std::uniform_int_distribution<int>(1, 300)(rng), U'a'); break;  // a very long word
            case 8: out.append(std::uniform_int_distribution<int>(1, 6)(rng), U'\u0308'); break;  // stacked marks
            default: out += U' '; break;
        }
    }
    return out;
}

struct QuietLog : q::log::Sink {
    void line(bool, std::string_view) override {}
};

TEST(FuzzRules, RandomUnicodeComesOutValid) {
    QuietLog quiet;
    q::log::set_sink(&quiet);
    // A fixed seed repeats the same texts on every run with the same standard library, so a round
    // number in a failure message is enough to find the input again.
    std::mt19937 rng(20240611);
    // The pairs change the byte length in both directions: a three-letter word becomes two
    // two-byte letters, a two-byte letter becomes one byte, and a four-byte emoji becomes a word.
    // One source phrase contains a space, so matching across words is covered too.
    const std::vector<settings::CorrectionPair> pairs = {
        {.from = "um", .to = ""}, {.from = "the", .to = "\u00DF\u00DF"}, {.from = "\xC3\xA9", .to = "e"},
        {.from = "a a", .to = "b"}, {.from = "\xF0\x9F\x98\x80", .to = "smile"}};
    const PolishMode light{PolishKind::light, ""};
    const PolishMode structured{PolishKind::structured, ""};
    const PolishMode email{PolishKind::activity, "email"};
    for (int round = 0; round < 3000; ++round) {
        const std::string text = q::text::to_utf8(random_text(rng));
        // Checks the generator itself first, so a later failure points at a formatting routine and
        // not at broken input.
        ASSERT_TRUE(q::text::is_valid_utf8(text));
        // Every routine gets the same raw text, not the result of the one before. The position in
        // this list, counted from 0, is the routine number in the failure message: routine 6 is
        // replace_whole_word. Inserting an entry renumbers those after it.
        const std::vector<std::string> outputs = {
            remove_disfluencies(text),
            remove_disfluencies_by_line(text),
            tidy_punctuation_spacing(text),
            structured_rules(text),
            normalize_entities(text),
            apply_correction_pairs(text, pairs).text,
            replace_whole_word(text, "a", "\u01C6x").text,
            format_dictation(text, light),
            format_dictation(text, structured),
            format_dictation(text, email),
            std::string(trim_punctuation(text)),
            std::string(trim_to_word_chars(text)),
            std::string(trim_to_letters(text)),
            std::string(trim_trailing_punctuation(text)),
            std::string(trim_leading_punctuation(text)),
            classify_correction(text).value_or(""),
        };
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            ASSERT_TRUE(q::text::is_valid_utf8(outputs[k])) << "routine " << k << " on round " << round;
        }
        (void)is_filler_word(text);
    }
    // The sink is a local object, so the log must let go of its address before the test returns.
    q::log::set_sink(nullptr);
}

TEST(FuzzRules, EmptyAndHugeInputs) {
    const PolishMode light{PolishKind::light, ""};
    EXPECT_EQ(format_dictation("", light), "");
    const std::string huge(200000, 'x');
    const std::string formatted = format_dictation(huge, light);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 200,000-character strings on
    // a failure. The expected text is one byte longer than the input, for the full stop.
    EXPECT_TRUE(formatted == "X" + huge.substr(1) + ".") << "size " << formatted.size();
    std::string many;
    for (int k = 0; k < 20000; ++k) many += "cat ";
    // Blocks of three are tried first: 6,666 copies of "cat cat cat", then the last two collapse to one.
    EXPECT_EQ(format_dictation(many, light), "Cat cat cat cat.");
    // A number word read over and over is kept whole.
    std::string tens;
    for (int k = 0; k < 20000; ++k) tens += "ten ";
    // The first word is written with its capital, so the loop starts at 1 and adds the other
    // 19,999. The trailing space of the input is not expected back.
    std::string expected = "Ten";
    for (int k = 1; k < 20000; ++k) expected += " ten";
    EXPECT_EQ(format_dictation(tens, light), expected + ".");
}

}  // namespace
}  // namespace q::formatting
