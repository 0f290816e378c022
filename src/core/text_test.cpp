/*
 * Pins down the Unicode helpers with tables of literal input and expected output, written as raw
 * bytes so that the result doesn't depend on how the source is encoded. The decoding table serves
 * several functions at once, which also checks that they agree with each other about the same
 * damaged input. Case mapping, trimming and splitting have their own tables, with damaged text
 * among the rows.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace q::text {
namespace {

// U+FFFD as UTF-8, three bytes: one bad input byte can therefore lengthen the text by two.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Text, CodePointProperties) {
    struct Case {
        char32_t c;
        bool white, alpha, numeric;
    };
    // The last two rows are no characters at all, a surrogate and a value past U+10FFFF, and must
    // be false for every property.
    const Case cases[] = {
        {U' ', true, false, false},
        {U'\t', true, false, false},
        {U'\u00A0', true, false, false},  // no-break space
        {U'\u2003', true, false, false},  // em space
        {U'\u3000', true, false, false},  // ideographic space
        {U'\u200B', false, false, false}, // zero width space is not White_Space
        {U'a', false, true, false},
        {U'\u00DF', false, true, false},
        {U'\u65E5', false, true, false},
        {U'\u0301', false, false, false}, // combining acute accent
        {U'\u0345', false, true, false},  // combining ypogegrammeni is Alphabetic
        {U'7', false, false, true},
        {U'\u0664', false, false, true},  // Arabic-Indic four (Nd)
        {U'\u2167', false, true, true},   // Roman numeral eight (Nl, also Alphabetic)
        {U'\u00BD', false, false, true},  // one half (No)
        {U'_', false, false, false},
        {U'\U0001F600', false, false, false},
        {0xD800, false, false, false},
        {0x110000, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_white_space(c.c), c.white) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_alphabetic(c.c), c.alpha) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_numeric(c.c), c.numeric) << std::hex << static_cast<unsigned>(c.c);
        // Has no column of its own because it must equal the other two combined; the Roman numeral
        // row is true for both.
        EXPECT_EQ(is_alphanumeric(c.c), c.alpha || c.numeric) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(Text, DecodingReplacesEachInvalidSequence) {
    struct Case {
        std::string bytes;
        std::u32string decoded;
    };
    // A row where the second byte is already refused gives one U+FFFD per byte, because the
    // refused byte is then read afresh and can't start a character either. Only a well-begun,
    // cut-off sequence collapses into one.
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"\xFF", U"\uFFFD"},
        {"a\x80" "b", U"a\uFFFDb"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},              // overlong slash
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},    // encoded lone surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xE2\x82", U"\uFFFD"},                    // truncated: one replacement for the whole piece
        {"\xE2\x82" "x", U"\uFFFDx"},
        {"\xF0\x9F\x98", U"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_u32(c.bytes), c.decoded);
        EXPECT_EQ(length(c.bytes), c.decoded.size());
        EXPECT_EQ(sanitize_utf8(c.bytes), to_utf8(c.decoded));
        // Derived from the expected text, so a row with a genuine, correctly encoded U+FFFD would
        // be judged invalid here and can't be added to this table.
        bool valid = c.decoded.find(U'\uFFFD') == std::u32string::npos;
        EXPECT_EQ(is_valid_utf8(c.bytes), valid);
        EXPECT_EQ(valid_utf8_prefix(c.bytes) == c.bytes.size(), valid);
    }
    // "ab" and the two bytes of U+00E9 make 4. The literal is split after \xFF because "c" and "d"
    // are hex digits and would be read as part of the escape.
    EXPECT_EQ(valid_utf8_prefix("ab\xC3\xA9\xFF" "cd"), 4u);
}

TEST(Text, EncodingWritesScalarsAndReplacesTheRest) {
    // The lowest and highest values around each change of length: 7F takes one byte, 80 to 7FF
    // two, 800 to FFFF three, and 10000 to 10FFFF four.
    EXPECT_EQ(to_utf8(U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"),
              "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    std::u32string bad = {0xD800, 0x110000};
    EXPECT_EQ(to_utf8(bad), kFffd + kFffd);
    std::string out = "x";
    append_utf8(out, U'\u00DF');
    EXPECT_EQ(out, "x\xC3\x9F");
}

TEST(Text, FullCaseMappings) {
    struct Case {
        std::string in, lower, upper;
    };
    const Case cases[] = {
        {"Hello World", "hello world", "HELLO WORLD"},
        {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},           // ß upper-cases to SS
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul", "\xC4\xB0STANBUL"},     // İ lower-cases to i + combining dot
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
        {"e\xCC\x81", "e\xCC\x81", "E\xCC\x81"},                        // combining mark stays
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x91\xCE\xA3"},  // final sigma
        {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 OK"},
        {"a\xFF" "b", "a" + kFffd + "b", "A" + kFffd + "B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    }
    // One character in, possibly several out: the ffi ligature gives three letters, while digits
    // and emoji come back unchanged.
    EXPECT_EQ(upper_char(U'\u00DF'), U"SS");
    EXPECT_EQ(lower_char(U'\u0130'), U"i\u0307");
    EXPECT_EQ(upper_char(U'\uFB03'), U"FFI");
    EXPECT_EQ(lower_char(U'A'), U"a");
    EXPECT_EQ(upper_char(U'7'), U"7");
    EXPECT_EQ(upper_char(U'\U0001F600'), U"\U0001F600");
}

TEST(Text, TrimAndSplitOnUnicodeWhiteSpace) {
    const std::string nbsp = "\xC2\xA0", em = "\xE2\x80\x83", zwsp = "\xE2\x80\x8B";
    struct Case {
        std::string in;
        std::string trimmed;
        std::vector<std::string> pieces;
    };
    // The zero width space isn't White_Space, so it neither gets trimmed nor splits. Invalid bytes
    // act as ordinary text and come back as the original byte, not as U+FFFD.
    const Case cases[] = {
        {"", "", {}},
        {" \t\n", "", {}},
        {"  a b  ", "a b", {"a", "b"}},
        {nbsp + "caf\xC3\xA9" + em + "ol\xC3\xA9\n", "caf\xC3\xA9" + em + "ol\xC3\xA9", {"caf\xC3\xA9", "ol\xC3\xA9"}},
        {zwsp + "x" + zwsp, zwsp + "x" + zwsp, {zwsp + "x" + zwsp}},
        {"\xFF a \xFF", "\xFF a \xFF", {"\xFF", "a", "\xFF"}},
        {"one\t\ttwo\r\n three", "one\t\ttwo\r\n three", {"one", "two", "three"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(split_white_space(c.in), c.pieces) << c.in;
    }
}

TEST(Text, AsciiHelpersLeaveOtherBytesAlone) {
    EXPECT_EQ(trim_ascii(" \t\r\n\v\fword \n"), "word");
    // A no-break space is white space to trim but not here, so both ends stay.
    EXPECT_EQ(trim_ascii("\xC2\xA0word\xC2\xA0"), "\xC2\xA0word\xC2\xA0");
    // The capital É keeps its bytes C3 89, as only A to Z change.
    EXPECT_EQ(ascii_lower("MiXeD \xC3\x89 Z"), "mixed \xC3\x89 z");
}

TEST(Text, LengthCountsCodePoints) {
    EXPECT_EQ(length(""), 0u);
    EXPECT_EQ(length("abc"), 3u);
    EXPECT_EQ(length("e\xCC\x81"), 2u);  // letter plus combining mark
    EXPECT_EQ(length("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 2u);  // emoji with skin tone modifier
}

}  // namespace
}  // namespace q::text
