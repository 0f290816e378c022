/*
 * Tests the JSON reader through parse_tree and describe: which trees it builds, which kind a
 * number gets, and the exact text and position of each refusal. The tables hold one input per row,
 * and each check prints that input on failure. An ASSERT inside a loop ends the whole test, so
 * rows after a failed one are not tried.
 */
#include "settings/json_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace q::settings {
namespace {

// The key "a" must show up at both index 0 and index 2, each with its own value; a reader that
// merged repeats would leave two members.
TEST(JsonTree, KeepsRepeatedKeysInTextOrder) {
    auto tree = parse_tree(R"({"a": 1, "b": {"c": null}, "a": [true, "x"]})");
    ASSERT_TRUE(tree) << tree.error();
    ASSERT_EQ(tree->kind, Node::Kind::Object);
    ASSERT_EQ(tree->members.size(), 3u);
    EXPECT_EQ(tree->members[0].key, "a");
    EXPECT_EQ(tree->members[1].key, "b");
    EXPECT_EQ(tree->members[2].key, "a");
    EXPECT_EQ(describe(tree->members[1].value), "map");
    EXPECT_EQ(describe(tree->members[2].value), "sequence");
    EXPECT_EQ(describe(tree->members[2].value.items[1]), "string \"x\"");
}

// The description alone cannot tell signed from unsigned, so the flag is compared too: read_u32
// and read_u64 accept only numbers held as unsigned.
TEST(JsonTree, NumbersKeepTheirKind) {
    struct Case {
        std::string text;
        std::string description;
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
    EXPECT_TRUE(big->scalar.is_number_float()) << "one past the 64-bit range must not read as an integer";
}

TEST(JsonTree, UnescapesStrings) {
    // A raw literal, so the backslashes reach the parser and are not resolved by the compiler.
    auto tree = parse_tree(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "raw é"])");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->items[0].scalar.get<std::string>(), "\"\\/\b\f\n\r\t");
    // The first two bytes are U+00E9, the last four are U+1F600 joined from the surrogate pair.
    EXPECT_EQ(tree->items[1].scalar.get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(tree->items[2].scalar.get<std::string>(), "raw \xC3\xA9");
}

// Pins the cursor position as well as the wording. For "[1,]" the column is that of the bracket
// after the comma, for "[1e999]" the start of the number, and for a lone surrogate the byte after
// its four digits. The row of 200 brackets stops at the 129th.
TEST(JsonTree, RefusesWhatStrictJsonRefuses) {
    struct Case {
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
        {"[tru]", "expected value at line 1 column 2"},
        {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {R"(["\x"])", "invalid escape at line 1 column 4"},
        {R"(["\ud800"])", "lone leading surrogate in hex escape at line 1 column 9"},
        {R"(["\udc00"])", "lone trailing surrogate in hex escape at line 1 column 9"},
        {"[\"\xC3\"]", "text is not valid UTF-8"},
        {"{\"a\": [1, 2}", "expected `,` or `]` at line 1 column 12"},
        {"[", "EOF while parsing a value at line 1 column 1"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 129"},
    };
    for (const Case& c : cases) {
        auto tree = parse_tree(c.text);
        ASSERT_FALSE(tree) << c.text;
        EXPECT_EQ(tree.error(), c.message) << c.text;
    }
}

// The last text also has blanks inside the brackets, which array() must skip before it can
// recognise an empty list.
TEST(JsonTree, TrailingWhiteSpaceIsAccepted) {
    for (std::string text : {"{}\n", "{} \t\r\n ", "  [ ]  "}) {
        EXPECT_TRUE(parse_tree(text)) << text;
    }
}

}  // namespace
}  // namespace q::settings
