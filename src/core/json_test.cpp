/*
 * Pins the JSON readers, describers and writers to exact results, mostly with tables of input and
 * expected text walked by one loop. Refusal messages are compared nearly always in full, so a
 * changed word or column fails here. The tests share no state and can run in any order. They do
 * lean on each other's functions: `parse_strict` prepares input for the describer and writer tests
 * and reads their output back, so a fault in it can show up in several places. Within a loop an
 * ASSERT ends the whole test, leaving later rows unchecked, while an EXPECT lets them run.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace q::json {
namespace {

// One refused text with its whole expected message, used by the table for `parse_strict`.
struct Failure {
    // A `std::string` and not a `const char*`, because some rows hold a NUL byte and give their
    // length explicitly; a C string would end at that byte.
    std::string text;
    std::string message;
};

TEST(ParseStrict, RejectsMalformedTextSayingWhatAndWhere) {
    const Failure cases[] = {
        {"{\"a\":1,\"a\":1}", "duplicate field `a`"},
        {"{\"a\":1,\"b\":{\"x\":true,\"y\":2,\"x\":false}}", "duplicate field `x`"},
        {"[{\"k\":1},{\"k\":2,\"k\":3}]", "duplicate field `k`"},
        {"{\"a\\u0062\":1,\"ab\":2}", "duplicate field `ab`"},
        // A long key is named by its start only.
        {"{\"" + std::string(40, 'k') + "x\":1,\"" + std::string(40, 'k') + "x\":2}",
         "duplicate field `" + std::string(40, 'k') + "…`"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{\"a\": 1}\n\n]", "trailing characters at line 3 column 1"},
        {"\xEF\xBB\xBF{}", "byte-order mark is not allowed at line 1 column 1"},
        {"// note\n{}", "comments are not allowed at line 1 column 1"},
        {"{\"a\": 1 /* no */}", "comments are not allowed at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"", "unexpected end of input at line 1 column 1"},
        {"  \n ", "unexpected end of input at line 2 column 2"},
        {"{\"a\":", "unexpected end of input at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{a:1}", "expected a string key at line 1 column 2"},
        {"\f1", "expected a value at line 1 column 1"},
        {"\xC2\xA0"
         "1",
         "expected a value at line 1 column 1"},
        {"tru", "unexpected end of input at line 1 column 4"},
        {"nul1", "expected a value at line 1 column 4"},
        {"NaN", "expected a value at line 1 column 1"},
        {"01", "invalid number: leading zero at line 1 column 2"},
        {"1.", "unexpected end of input at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"+1", "expected a value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 1"},
        {"\"a\tb\"", "control character in string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid \\u escape at line 1 column 6"},
        {"\"\\ud800\"", "unpaired surrogate in \\u escape at line 1 column 2"},
        {"\"\\udc00\\ud800\"", "unpaired surrogate in \\u escape at line 1 column 2"},
        {"\"ab\xFF\"", "invalid UTF-8 in string at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"é\xC3\"", "invalid UTF-8 in string at line 1 column 3"},
        {"\"\\u0041\xC3\x28\"", "invalid UTF-8 in string at line 1 column 8"},
        // A NUL byte is a byte like any other, never the end of the text.
        {std::string("{}\0x", 4), "trailing characters at line 1 column 3"},
        {std::string("[\0]", 3), "expected a value at line 1 column 2"},
        {std::string("\"a\0\"", 4), "control character in string at line 1 column 3"},
        // Each place a token can be refused in.
        {"[01]", "invalid number: leading zero at line 1 column 3"},
        {"-01", "invalid number: leading zero at line 1 column 3"},
        {"{\"a\":00}", "invalid number: leading zero at line 1 column 7"},
        {"[-]", "invalid number at line 1 column 3"},
        {"[1.e1]", "invalid number at line 1 column 4"},
        {"[1, 1e999]", "number out of range at line 1 column 5"},
        {"[1,,2]", "expected a value at line 1 column 4"},
        {"[true false]", "expected `,` or `]` at line 1 column 7"},
        {"[1]]", "trailing characters at line 1 column 4"},
        {"{\"a\":1}}", "trailing characters at line 1 column 8"},
        {"{,}", "expected a string key at line 1 column 2"},
        {"{\"a\\x\":1}", "invalid escape at line 1 column 5"},
        {"{\"\xFF\":1}", "invalid UTF-8 in string at line 1 column 3"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\"", "unexpected end of input at line 1 column 5"},
        {"{\"a\":1", "unexpected end of input at line 1 column 7"},
        {"{\"é\":1,\"é\":2}", "duplicate field `é`"},
        {"{\"a\":1/", "comments are not allowed at line 1 column 7"},
        {"[1 // note\n]", "comments are not allowed at line 1 column 4"},
        {"{\"a\" /**/ :1}", "comments are not allowed at line 1 column 6"},
        {"{/* c */}", "comments are not allowed at line 1 column 2"},
        {"\"abc", "unexpected end of input at line 1 column 5"},
        {"\"\\", "unexpected end of input at line 1 column 3"},
        {"\"\\u12", "unexpected end of input at line 1 column 6"},
        {"\"\\ud800\\u0041\"", "unpaired surrogate in \\u escape at line 1 column 2"},
        {"\"\\ud800\\n\"", "unpaired surrogate in \\u escape at line 1 column 2"},
        {"\"\\ud800x\"", "unpaired surrogate in \\u escape at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict(c.text);
        // Has to stop the test on an unexpected success, since the next line asks the result for
        // its error.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

// Checks that depth is limited while reading, on both sides of the limit and for both kinds of
// container.
TEST(ParseStrict, RejectsNestingBeyondTheLimitWithoutCrashing) {
    // None of these brackets is closed, so a reader that went on to the end would report the end
    // of input or exhaust the stack. Getting the nesting message shows that it gave up on the way
    // down.
    std::string deep(100000, '[');
    auto r = parse_strict(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("nesting too deep")) << r.error();

    std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parse_strict(fine).has_value());

    // 256 levels are read, the 257th is refused where it opens; objects count as arrays do.
    EXPECT_TRUE(parse_strict(std::string(256, '[') + std::string(256, ']')).has_value());
    // Brackets are one character each, so the 257th opens at column 257.
    auto arrays = parse_strict(std::string(257, '[') + std::string(257, ']'));
    ASSERT_FALSE(arrays.has_value());
    EXPECT_EQ(arrays.error(), "nesting too deep at line 1 column 257");
    std::string text;
    // Each level adds the five characters `{"a":`. The 256 accepted levels take 1280 characters,
    // which puts the refused brace at column 1281.
    for (int i = 0; i < 257; ++i) text += "{\"a\":";
    auto objects = parse_strict(text + "1" + std::string(257, '}'));
    ASSERT_FALSE(objects.has_value());
    EXPECT_EQ(objects.error(), "nesting too deep at line 1 column 1281");
    // The tree reader has its own lower limit of 128. The refusal one level further is a row in
    // the table of RefusesWhatStrictJsonRefuses, at column 129.
    EXPECT_TRUE(parse_tree(std::string(128, '[') + std::string(128, ']')).has_value());
}

// Uses all four permitted white space characters before and after the value, and one value of each
// JSON type inside it.
TEST(ParseStrict, AcceptsValuesWithJsonWhiteSpaceAround) {
    auto r = parse_strict(" \t\r\n{\"b\": [1, -2, 3.5, \"x\", null, true, false, {}, []], \"a\": {}}\r\n\t ");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Writing the value back checks the whole content in one comparison: the spaces are gone, `b`
    // still comes before `a`, and -2 and 3.5 keep their spelling.
    EXPECT_EQ(write_compact(*r), "{\"b\":[1,-2,3.5,\"x\",null,true,false,{},[]],\"a\":{}}");
}

// Guards the duplicate check and the member order at a size where a small-object shortcut or a
// reordering index would show.
TEST(ParseStrict, LargeObjectKeepsEveryMemberInOrder) {
    std::string text = "{";
    // The comma goes in front of each member but the first, which avoids a trailing one. The text
    // has no white space, so it is already in compact form and can be compared directly with the
    // writer's output below.
    for (int i = 0; i < 50000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    auto r = parse_strict(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 50000u);
    EXPECT_EQ(r->at("k31337").get<int>(), 31337);
    EXPECT_EQ(r->begin().key(), "k0");
    // Equal text proves order, keys and values of all 50000 members, beyond the few looked up
    // above.
    EXPECT_EQ(write_compact(*r), text);

    // A repeat is found in a large object as in a small one.
    text.back() = ',';
    // The closing brace has just been overwritten with a comma, so this adds one more member and
    // closes the object again. The repeated key was first seen near the start, tens of thousands
    // of members earlier.
    auto repeated = parse_strict(text + "\"k17\":0}");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error(), "duplicate field `k17`");
}

TEST(ParseStrict, ReadsEscapesIntoText) {
    auto r = parse_strict(R"("q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00 \u0000")");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->get<std::string>(), std::string("q\" b\\ s/ \b\f\n\r\t \xC3\xA9 \xF0\x9F\x98\x80 \0", 24));
}

// The kind follows from the spelling, not from the value: `5.0` and `1e2` are whole numbers but
// stay floating point. The two integer ranges are tested at their last value and one step beyond,
// where 18446744073709551615 is still unsigned and 18446744073709551616 is not.
TEST(ParseStrict, KeepsTheKindOfEachNumber) {
    struct Case {
        const char* text;
        Value::value_t kind;
        // What the writer gives for the value, which may differ from the input: `1e2` comes out as
        // `100.0`. `-0` comes out as `0` because an integer has no negative zero, while `-1e-400`
        // is a floating point zero and keeps its sign.
        std::string written;
    };
    const Case cases[] = {
        {"0", Value::value_t::number_unsigned, "0"},
        {"18446744073709551615", Value::value_t::number_unsigned, "18446744073709551615"},
        {"-0", Value::value_t::number_integer, "0"},
        {"-5", Value::value_t::number_integer, "-5"},
        {"-9223372036854775808", Value::value_t::number_integer, "-9223372036854775808"},
        {"5.0", Value::value_t::number_float, "5.0"},
        {"1e2", Value::value_t::number_float, "100.0"},
        {"1E-2", Value::value_t::number_float, "0.01"},
        {"-2.5e+1", Value::value_t::number_float, "-25.0"},
        // Beyond 64 bits an integer must not pass as one: it is read as a floating point number.
        {"18446744073709551616", Value::value_t::number_float, "1.8446744073709552e19"},
        {"-9223372036854775809", Value::value_t::number_float, "-9.223372036854776e18"},
        {"1e-400", Value::value_t::number_float, "0.0"},
        {"-1e-400", Value::value_t::number_float, "-0.0"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        // The kind is compared separately because the written text can't show it: `0` and `-0` are
        // both written `0`, yet one is unsigned and the other signed.
        EXPECT_EQ(r->type(), c.kind) << c.text;
        EXPECT_EQ(write_compact(*r), c.written) << c.text;
    }
    // In nlohmann's library `is_number_integer` is true for signed and unsigned values alike, so
    // this one check rules out both. The loop has already asserted that the text parses.
    EXPECT_FALSE(parse_strict("18446744073709551616")->is_number_integer());
}

// The settings wording of the same reader, which the settings and intent messages build on.
TEST(ParseTree, KeepsRepeatedKeysInTextOrder) {
    // The two values of `a` have different types, so the checks below can tell which occurrence
    // stands at which index.
    auto tree = parse_tree(R"({"a": 1, "b": {"c": null}, "a": [true, "x"]})");
    ASSERT_TRUE(tree) << tree.error();
    ASSERT_EQ(tree->kind, Node::Kind::Object);
    ASSERT_EQ(tree->members.size(), 3u);
    EXPECT_EQ(tree->members[0].key, "a");
    EXPECT_EQ(tree->members[1].key, "b");
    EXPECT_EQ(tree->members[2].key, "a");
    // Containers are described by their type alone, whatever they hold. These lines also exercise
    // the `describe` overload that takes a Node.
    EXPECT_EQ(describe(tree->members[1].value), "map");
    EXPECT_EQ(describe(tree->members[2].value), "sequence");
    EXPECT_EQ(describe(tree->members[2].value.items[1]), "string \"x\"");
}

TEST(ParseTree, NumbersKeepTheirKind) {
    struct Case {
        std::string text;
        std::string description;
        // Needed because `describe` says "integer" for both integer kinds: `0` and `-0` have the
        // same description and differ only in this flag.
        bool is_unsigned;
    };
    const Case cases[] = {
        {"0", "integer `0`", true},
        {"18446744073709551615", "integer `18446744073709551615`", true},
        {"-1", "integer `-1`", false},
        {"-0", "integer `0`", false},  // a sign makes it signed even at zero
        {"5.0", "floating point `5.0`", false},
        {"1e2", "floating point `100.0`", false},
        {"1e-400", "floating point `0.0`", false},  // too small to hold reads as zero
    };
    for (const Case& c : cases) {
        auto tree = parse_tree(c.text);
        ASSERT_TRUE(tree) << c.text << ": " << tree.error();
        EXPECT_EQ(describe(*tree), c.description) << c.text;
        EXPECT_EQ(tree->scalar.is_number_unsigned(), c.is_unsigned) << c.text;
    }
    auto big = parse_tree("18446744073709551616");
    ASSERT_TRUE(big);
    // Asks for the stored kind directly, as a caller that refuses non-integers would rely on it.
    EXPECT_TRUE(big->scalar.is_number_float()) << "one past the 64-bit range must not read as an integer";
}

TEST(ParseTree, UnescapesStrings) {
    // The raw string literal leaves the backslashes to the JSON reader instead of the C++
    // compiler. The last element has é unescaped and must come through as the same two bytes.
    auto tree = parse_tree(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "raw é"])");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->items[0].scalar.get<std::string>(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(tree->items[1].scalar.get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(tree->items[2].scalar.get<std::string>(), "raw \xC3\xA9");
}

TEST(ParseTree, RefusesWhatStrictJsonRefuses) {
    struct Case {
        // Holds a NUL byte in some rows, so the length has to travel with the text.
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
        {"// note\n{}", "expected value at line 1 column 1"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"[+1]", "expected value at line 1 column 2"},
        {"[1e999]", "number out of range at line 1 column 2"},
        {"[0.5e999]", "number out of range at line 1 column 2"},
        {"[tru]", "expected value at line 1 column 2"},
        {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {R"(["\x"])", "invalid escape at line 1 column 4"},
        {R"(["\ud800"])", "lone leading surrogate in hex escape at line 1 column 9"},
        {R"(["\udc00"])", "lone trailing surrogate in hex escape at line 1 column 9"},
        {"[\"\xC3\"]", "text is not valid UTF-8"},
        {"{\"a\": [1, 2}", "expected `,` or `]` at line 1 column 12"},
        {"[", "EOF while parsing a value at line 1 column 1"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 129"},
        // Each place a token can be refused in, and where the end of the text came.
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        {"[\"a\\x\"]", "invalid escape at line 1 column 5"},
        {R"(["\ud800\u0041"])", "lone leading surrogate in hex escape at line 1 column 15"},
        {R"(["\ud800\n"])", "lone leading surrogate in hex escape at line 1 column 9"},
        {std::string("\"a\0\"", 4), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
        {"{\"a\":01}", "invalid number at line 1 column 7"},
        {"[-", "invalid number at line 1 column 2"},
        {"[1e]", "invalid number at line 1 column 4"},
        {"[1e+]", "invalid number at line 1 column 5"},
        {"[1, tr", "expected value at line 1 column 5"},
        {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" /**/ :1}", "expected `:` at line 1 column 6"},
        {"[1,\n  2,\n  x]", "expected value at line 3 column 3"},
        {"{\"é\": x}", "expected value at line 1 column 8"},  // columns count bytes
    };
    for (const Case& c : cases) {
        auto tree = parse_tree(c.text);
        ASSERT_FALSE(tree) << c.text;
        // The whole message is compared, position included, since other messages are built from
        // this wording.
        EXPECT_EQ(tree.error(), c.message) << c.text;
    }
}

TEST(ParseTree, TrailingWhiteSpaceIsAccepted) {
    // The last text also has a space inside the empty array, where the reader must accept a
    // closing bracket in place of a first element.
    for (std::string text : {"{}\n", "{} \t\r\n ", "  [ ]  "}) {
        EXPECT_TRUE(parse_tree(text)) << text;
    }
}

// Goes through `parse_strict`, so this covers the `describe` overload for a Value. Strings are
// escaped again in the description, which keeps a quote or line break inside them from breaking up
// the message.
TEST(Describe, NamesTheKindAndTheValue) {
    struct Case {
        const char* json;
        std::string description;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.5", "floating point `1.5`"},
        {"5.0", "floating point `5.0`"},
        {"0.1", "floating point `0.1`"},
        {"-0.0", "floating point `-0.0`"},
        {"\"abc\"", "string \"abc\""},
        {R"("say \"hi\"\\ \n\u0001")", R"(string "say \"hi\"\\ \n\u0001")"},
        {"\"\"", "string \"\""},
        {"[1]", "sequence"},
        {"[]", "sequence"},
        {"{\"a\":1}", "map"},
    };
    for (const auto& c : cases) {
        auto v = parse_strict(c.json);
        ASSERT_TRUE(v.has_value()) << c.json;
        EXPECT_EQ(describe(*v), c.description) << c.json;
    }
    // However long the string, its description quotes 40 characters.
    EXPECT_EQ(describe(Value(std::string(50'000'000, 'x'))), "string \"" + std::string(40, 'x') + "…\"");
}

TEST(QuotedPrefix, QuotesAtMostTheStartOfATextAsAJsonString) {
    struct Case {
        std::string text;
        // Counts characters of the text before escaping, without the surrounding quotes and the
        // ellipsis. With a limit of 2, two emoji of four bytes each are kept whole.
        std::size_t max;
        std::string quoted;
    };
    // The rows with 40 and 41 letters mark the boundary: a text of exactly the limit is quoted
    // whole without an ellipsis, and one more letter brings it in.
    const Case cases[] = {
        {"abc", 40, R"("abc")"},
        {"", 40, R"("")"},
        {std::string(40, 'a'), 40, "\"" + std::string(40, 'a') + "\""},
        {std::string(41, 'a'), 40, "\"" + std::string(40, 'a') + "…\""},
        {"héllo wörld", 4, "\"héll…\""},  // characters, never half of one
        {"😀😀😀", 2, "\"😀😀…\""},
        {std::string("a\0b\nc", 5), 40, R"("a\u0000b\nc")"},
        {"bad \xFF byte", 40, "\"bad \uFFFD byte\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted_prefix(c.text, c.max), c.quoted) << c.text;
}

TEST(Writers, EscapeOnlyWhatMustBeEscaped) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"bad\xFF" "end", "\"bad\xEF\xBF\xBD" "end\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_compact(Value(c.text)), c.written);
        // A lone string has nothing to indent, so both writers must agree on it.
        EXPECT_EQ(write_pretty(Value(c.text)), c.written);
    }
}

// Covers what the escape table can't: that the reader undoes exactly what the writers do.
TEST(Writers, TextRoundTripsThroughTheStrictReader) {
    const std::string texts[] = {
        "quotes \" and \\ backslashes \\\"",
        std::string("controls \x00\x01\x02\x1e\x1f\x7f end", 19),
        "non-ASCII: \xC3\x9F \xC4\xB0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
        "lines\r\nand\ttabs",
    };
    for (const auto& t : texts) {
        Value v = Value::object();
        // The same text serves as key and as value, so both places where strings are written get
        // tested.
        v[t] = Value::array({t, 1, -1, 0.5});
        for (const std::string& written : {write_compact(v), write_pretty(v)}) {
            auto back = parse_strict(written);
            ASSERT_TRUE(back.has_value()) << written << ": " << back.error();
            // The number 1 is stored as signed here and read back as unsigned. The comparison
            // still holds because nlohmann compares numbers of different kinds by value, so this
            // test doesn't check kinds.
            EXPECT_EQ(*back, v) << written;
        }
    }
}

TEST(Writers, CompactHasNoWhiteSpaceOutsideStrings) {
    auto v = parse_strict("{ \"a b\" : [ 1 , { \"c\" : null } ], \"d\" : \" \" }");
    ASSERT_TRUE(v.has_value());
    // The spaces in the key `a b` and in the value `" "` are content and must survive; only those
    // between tokens go.
    EXPECT_EQ(write_compact(*v), R"({"a b":[1,{"c":null}],"d":" "})");
}

TEST(Writers, PrettyLayoutOfNestedAndEmptyContainers) {
    auto v = parse_strict(R"({"name":"x","list":[1,[],{}],"nested":{"inner":{"deep":[true]},"empty":{}},"none":[]})");
    ASSERT_TRUE(v.has_value());
    // A closing bracket stands at the indent of the line that opened it: `deep` is at six spaces,
    // its element at eight and its `]` at six again. An empty container stays on its member's
    // line. The expected text ends at the brace, so an added line break would fail.
    EXPECT_EQ(write_pretty(*v),
              "{\n"
              "  \"name\": \"x\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    [],\n"
              "    {}\n"
              "  ],\n"
              "  \"nested\": {\n"
              "    \"inner\": {\n"
              "      \"deep\": [\n"
              "        true\n"
              "      ]\n"
              "    },\n"
              "    \"empty\": {}\n"
              "  },\n"
              "  \"none\": []\n"
              "}");
    // Values at the top level get no indent or line break either, whether empty containers or
    // plain numbers.
    EXPECT_EQ(write_pretty(Value::object()), "{}");
    EXPECT_EQ(write_pretty(Value::array()), "[]");
    EXPECT_EQ(write_pretty(Value(7)), "7");
}

TEST(Writers, KeepMemberOrder) {
    // The keys are out of alphabetical order on purpose: a map that sorts its keys would write a,
    // m, z.
    auto v = parse_strict(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(write_compact(*v), R"({"z":1,"a":2,"m":3})");
}

TEST(Writers, NumbersAsPlainDigitsAndShortestDecimals) {
    struct Case {
        // Built straight from C++ types, so the number writer is tested without the reader
        // choosing the kind.
        Value value;
        std::string written;
    };
    // Doubles get the fewest digits that still identify them, and whole ones end in `.0` so that
    // they read back as floating point. Exponents carry no padding zero or plus sign, as in `1e-7`
    // and `1.5e300`. NaN and infinity have no JSON spelling and become null.
    const Case cases[] = {
        {Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {Value(std::int64_t{-42}), "-42"},
        {Value(0.1), "0.1"},
        {Value(2.0), "2.0"},
        {Value(1.0 / 3), "0.3333333333333333"},
        {Value(1e-7), "1e-7"},
        {Value(1.5e300), "1.5e300"},
        {Value(123456.75), "123456.75"},
        {Value(std::nan("")), "null"},
        {Value(HUGE_VAL), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_compact(c.value), c.written);
}

TEST(Float32Spellings, WriteRealValues) {
    struct Case {
        float f;
        std::string shortest;
        std::string widened;
    };
    // The two spellings part where a float isn't exactly a short decimal. The float nearest 0.7 is
    // identified among floats by `0.7`, but as a double it needs `0.699999988079071`. Values such
    // as 2.0 and -1.5 are exact in both types and look the same either way.
    const Case cases[] = {
        {0.1f, "0.1", "0.10000000149011612"},
        {2.0f, "2.0", "2.0"},
        {1.0f / 3, "0.33333334", "0.3333333432674408"},
        {-1.5f, "-1.5", "-1.5"},
        {0.0f, "0.0", "0.0"},
        {0.7f, "0.7", "0.699999988079071"},
        {16777216.0f, "16777216.0", "16777216.0"},
        {1e-7f, "1e-7", "1.0000000116860974e-7"},
        {3.4028235e38f, "3.4028235e38", "3.4028234663852886e38"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float32_shortest(c.f), c.shortest);
        EXPECT_EQ(float32_widened(c.f), c.widened);
        // The value form must carry the chosen spelling through the general writer, which is what
        // lets a float sit inside a larger document.
        EXPECT_EQ(write_compact(float32_shortest_value(c.f)), c.shortest);
        EXPECT_EQ(write_compact(float32_widened_value(c.f)), c.widened);
    }
    EXPECT_EQ(float32_shortest(std::nanf("")), "null");
    EXPECT_EQ(float32_widened(-HUGE_VALF), "null");
    // A non-finite float becomes a real null value, not a string or a number that merely prints as
    // null.
    EXPECT_TRUE(float32_shortest_value(HUGE_VALF).is_null());
}

// The shortest spelling must read back as the very same float, and a value made from it must be written with
// the same spelling, across magnitudes and bit patterns.
TEST(Float32Spellings, RoundTripAcrossManyFloats) {
    // Walks the bit patterns of positive floats from the smallest subnormal, 1, up to just below
    // 0x7f800000, which is infinity. The step gives about 8700 samples and is odd, so the low bits
    // vary along with the exponent. The counter can't wrap, because it stops less than one step
    // past the bound.
    for (std::uint32_t bits = 0x00000001; bits < 0x7f800000; bits += 0x0003c1d7) {
        float f;
        // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a
        // pointer cast would.
        std::memcpy(&f, &bits, sizeof f);
        std::string s = float32_shortest(f);
        float back = 0;
        // Reads straight into a float. Reading a double first and narrowing it could round twice
        // and hide or invent a mismatch.
        auto r = std::from_chars(s.data(), s.data() + s.size(), back);
        ASSERT_EQ(r.ec, std::errc()) << s;
        ASSERT_EQ(back, f) << s;
        ASSERT_EQ(write_compact(float32_shortest_value(f)), s);
        // The loop makes positive values only, so the negative half is covered here. Zero is never
        // reached, as the walk starts at 1.
        ASSERT_EQ(write_compact(float32_shortest_value(-f)), "-" + s);

        auto widened = parse_strict(float32_widened(f));
        ASSERT_TRUE(widened.has_value()) << float32_widened(f);
        // Exact equality is right here: every float converts to double without loss, and the
        // widened text must identify that double.
        ASSERT_EQ(widened->get<double>(), static_cast<double>(f));
    }
}

}  // namespace
}  // namespace q::json
