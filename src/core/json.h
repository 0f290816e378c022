#pragma once
// Strict JSON reading on top of nlohmann, and the program's two written layouts.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace q::json {

using Value = nlohmann::ordered_json;  // keeps member order, both read and written

// Parses one JSON value, strictly: no comments, no trailing commas, no byte-order mark, nothing but white space
// (space, tab, LF, CR) after the value, and no object holding the same key twice ("duplicate field `k`").
// Numbers keep their kind: digits alone give number_unsigned, a leading minus number_integer, a fraction or an
// exponent number_float. A failure says what and where, e.g. "trailing characters at line 1 column 5".
Result<Value> parse_strict(std::string_view text);

// How a found value is described in "invalid type: {}, expected {}" messages:
// null, boolean `true`, integer `-5`, floating point `1.5`, string "abc", sequence, map. A string is quoted
// as by quoted_prefix.
std::string describe(const Value& v);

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
