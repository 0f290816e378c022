#pragma once
// A strict JSON reader for settings.json that keeps every member of an object, repeated keys included. The record
// readers need the repeats: a known key given twice must be refused, while an unknown key given twice is allowed.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace q::settings {

struct Member;

struct Node {
    enum class Kind { Scalar, Array, Object };
    Kind kind = Kind::Scalar;
    json::Value scalar;          // null, boolean, number or string when kind is Scalar
    std::vector<Node> items;     // elements when kind is Array
    std::vector<Member> members; // members in text order when kind is Object
};

struct Member {
    std::string key;  // unescaped
    Node value;
};

// One JSON value and nothing but space, tab, LF or CR after it. Plain digits give an unsigned number (a float
// when beyond 64 bits), a leading minus a signed one, a fraction or exponent a float. Comments, trailing commas,
// a byte-order mark, invalid UTF-8 and lone surrogate escapes are refused.
Result<Node> parse_tree(std::string_view text);

// The same tree for a value that is already parsed (a command argument).
Node node_from_value(const json::Value& value);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string describe(const Node& node);

}  // namespace q::settings
