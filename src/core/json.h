#pragma once
// Reading JSON (one strict reader on top of nlohmann's parser) and the program's two written layouts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace q::json {

using Value = nlohmann::ordered_json;  // keeps member order, both read and written

// One reader for every JSON text the program takes in, built on nlohmann's parser. It is strict: no
// comments, no trailing commas, no byte-order mark, only space, tab, LF and CR as white space, nothing after
// the value, valid UTF-8 and no lone surrogate escape. Numbers keep their kind: digits alone give
// number_unsigned, a leading minus number_integer, a fraction or an exponent number_float; an integer beyond
// 64 bits is read as a floating point number (so a reader that wants an integer refuses it instead of
// receiving a rounded value), a number too small to hold as zero, one too large is refused.

// One value, with no object holding the same key twice ("duplicate field `k`") and at most 256 levels of
// nesting. A refusal says what and where, columns in characters: "trailing characters at line 1 column 5".
Result<Value> parse_strict(std::string_view text);

// A value as read, every member of every object kept in text order, repeated keys included: the settings
// records refuse a known key given twice and accept an unknown one given twice.
struct Member;
struct Node {
    enum class Kind { Scalar, Array, Object };
    Kind kind = Kind::Scalar;
    Value scalar;                 // null, boolean, number or string when kind is Scalar
    std::vector<Node> items;      // elements when kind is Array
    std::vector<Member> members;  // members in text order when kind is Object
};
struct Member {
    std::string key;  // unescaped
    Node value;
};

// The same reading as parse_strict into a Node, with at most 128 levels of nesting. Its refusals are worded
// the way settings.json's have always been worded, which the settings and intent messages build on: byte
// columns, "EOF while parsing a value at line 1 column 0", "key must be a string at line 1 column 2", and
// "text is not valid UTF-8" before anything else.
Result<Node> parse_tree(std::string_view text);

// The same tree for a value that is already parsed (a command argument).
Node node_from_value(const Value& value);

// How a found value is described in "invalid type: {}, expected {}" messages:
// null, boolean `true`, integer `-5`, floating point `1.5`, string "abc", sequence, map. A string is quoted
// as by quoted_prefix.
std::string describe(const Value& v);
std::string describe(const Node& node);

// How much of an outside text an error message quotes, in characters.
inline constexpr std::size_t kQuotedCharacters = 40;

// `text` as a JSON string literal, cut after `max_chars` characters with "…" inside the quotes when longer:
// an error that names what it refused stays short whatever it was handed. Invalid UTF-8 is shown as U+FFFD.
std::string quoted_prefix(std::string_view text, std::size_t max_chars = kQuotedCharacters);

// Compact text: no white space outside strings. Strings use the standard escapes (\" \\ \b \f \n \r \t,
// other controls as \u00XX with lowercase hex); everything else, "/" and non-ASCII included, is written as is.
std::string write_compact(const Value& v);

// Pretty text with a two-space indent, "key": value members, "[]" and "{}" for empty containers, LF line
// ends and no final line break.
std::string write_pretty(const Value& v);

// The shortest decimal that reads back as the same 32-bit float, with ".0" on whole values (0.1f -> "0.1",
// 2.0f -> "2.0"). Non-finite values give "null".
std::string float32_shortest(float f);

// A 32-bit float widened to double and written the way a double is written (1.0f/3 -> "0.3333333432674408").
std::string float32_widened(float f);

// JSON number values for the two spellings, so they can sit inside a Value and be written by the writers above.
Value float32_shortest_value(float f);
Value float32_widened_value(float f);

}  // namespace q::json
