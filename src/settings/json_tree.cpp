/*
 * Reads JSON text into a tree of Nodes by recursive descent. parse_tree checks the encoding, then
 * a Parser walks the text once with a single cursor: value() looks at one byte and hands over to
 * the method for that construct, and object() and array() call value() again for their contents.
 * The cursor also supplies the line and column of an error, so where a method leaves it on failure
 * matters. node_from_value builds the same tree from a value parsed elsewhere, and describe words
 * a node for error messages.
 */
#include "settings/json_tree.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include "core/format.h"

#include "core/text.h"

namespace q::settings {
namespace {

// Deep nesting would only come from a damaged or hostile file; stop well before the stack is at risk.
constexpr int kMaxDepth = 128;

// Each reading method starts with pos_ on the first byte of its construct and, on success, leaves
// it just past the last one. pos_ is not rewound to the start, so one Parser reads one document.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Node> document() {
        skip_ws();
        auto node = value(0);
        if (!node) return node;
        skip_ws();
        if (pos_ != text_.size()) return error("trailing characters");
        return node;
    }

private:
    std::unexpected<std::string> error(std::string_view what) const {
        std::size_t line = 1, column = 0;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return fail(q::format("{} at line {} column {}", what, line, column + (pos_ < text_.size() ? 1 : 0)));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Unchecked indexing: callers must have ruled out at_end() first.
    char peek() const { return text_[pos_]; }

    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // `depth` is the number of containers around this value; object() and array() compare it with
    // the limit, as scalars do not recurse.
    Result<Node> value(int depth) {
        if (at_end()) return error("EOF while parsing a value");
        switch (peek()) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': {
                auto s = string();
                if (!s) return std::unexpected(s.error());
                return scalar(json::Value(std::move(*s)));
            }
            case 't': return literal("true", json::Value(true));
            case 'f': return literal("false", json::Value(false));
            case 'n': return literal("null", json::Value(nullptr));
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
                return error("expected value");
        }
    }

    static Node scalar(json::Value v) {
        Node n;
        n.scalar = std::move(v);
        return n;
    }

    Result<Node> literal(std::string_view word, json::Value v) {
        // substr clips at the end of the text, so a cut-off word such as "tru" simply compares
        // unequal. What follows the word is left to the caller: "truex" passes here and then fails
        // on the x.
        if (text_.substr(pos_, word.size()) != word) return error("expected value");
        pos_ += word.size();
        return scalar(std::move(v));
    }

    Result<Node> object(int depth) {
        // Depths 0 to 127 pass, so 128 containers may nest and the 129th is refused with the
        // cursor still on its bracket.
        if (depth >= kMaxDepth) return error("recursion limit exceeded");
        ++pos_;  // '{'
        Node n;
        n.kind = Node::Kind::Object;
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return n;
        }
        while (true) {
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            // An empty object has already returned above, so a closing brace here can only follow
            // a comma.
            if (peek() != '"') return error(peek() == '}' ? "trailing comma" : "key must be a string");
            auto key = string();
            if (!key) return std::unexpected(key.error());
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            if (peek() != ':') return error("expected `:`");
            ++pos_;
            skip_ws();
            auto v = value(depth + 1);
            if (!v) return v;
            // Appended without searching for an earlier member of the same key; this is what lets
            // read_fields see duplicates.
            n.members.push_back(Member{std::move(*key), std::move(*v)});
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return n;
            }
            return error("expected `,` or `}`");
        }
    }

    Result<Node> array(int depth) {
        if (depth >= kMaxDepth) return error("recursion limit exceeded");
        ++pos_;  // '['
        Node n;
        n.kind = Node::Kind::Array;
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return n;
        }
        while (true) {
            skip_ws();
            // As in object(), the empty array has returned already, so this bracket follows a
            // comma. End of text is left for value() to report.
            if (!at_end() && peek() == ']') return error("trailing comma");
            auto v = value(depth + 1);
            if (!v) return v;
            n.items.push_back(std::move(*v));
            skip_ws();
            if (at_end()) return error("EOF while parsing a list");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return n;
            }
            return error("expected `,` or `]`");
        }
    }

    Result<std::uint32_t> hex4() {
        if (text_.size() - pos_ < 4) {
            // Moves to the end so that the message points to where the text ran out, not to the
            // first digit.
            pos_ = text_.size();
            return error("EOF while parsing a string");
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return error("invalid escape");
            ++pos_;
        }
        return v;
    }

    // Returns the unescaped contents. Bytes outside escapes are copied as they are, which relies
    // on parse_tree having checked the UTF-8 of the whole text beforehand.
    Result<std::string> string() {
        ++pos_;  // opening quote
        std::string out;
        while (true) {
            if (at_end()) return error("EOF while parsing a string");
            char c = peek();
            if (c == '"') {
                ++pos_;
                return out;
            }
            // The cast matters where char is signed: without it the bytes of "é" would be negative
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out.push_back(c);
                ++pos_;
                continue;
            }
            ++pos_;
            if (at_end()) return error("EOF while parsing a string");
            char e = peek();
            // Steps past the escape letter before the switch, because hex4() expects the cursor on
            // the first digit. The default case steps back so that the error points at the letter.
            ++pos_;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return std::unexpected(hi.error());
                    char32_t cp = *hi;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A leading surrogate means nothing alone; its partner must be the very
                        // next escape.
                        if (text_.substr(pos_, 2) != "\\u") return error("lone leading surrogate in hex escape");
                        pos_ += 2;
                        auto lo = hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return error("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    text::append_utf8(out, cp);
                    break;
                }
                default: --pos_; return error("invalid escape");
            }
        }
    }

    // Checks the grammar by hand and only then converts, since from_chars would accept forms that
    // JSON forbids, such as "01" and "1.".
    Result<Node> number() {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        if (!digit()) return error("invalid number");
        if (peek() == '0') {
            ++pos_;
            if (digit()) return error("invalid number");
        } else {
            while (digit()) ++pos_;
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (!digit()) return error("invalid number");
            while (digit()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digit()) return error("invalid number");
            while (digit()) ++pos_;
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        const char* first = token.data();
        const char* last = token.data() + token.size();
        // An integer that does not fit 64 bits falls through to the double conversion:
        // 18446744073709551615 stays unsigned, one more becomes a float. Readers of unsigned
        // fields depend on this distinction.
        if (!is_float) {
            if (negative) {
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(first, last, v);
                if (ec == std::errc() && p == last) return scalar(json::Value(v));
            } else {
                std::uint64_t v = 0;
                auto [p, ec] = std::from_chars(first, last, v);
                if (ec == std::errc() && p == last) return scalar(json::Value(v));
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(first, last, d);
        // from_chars gives the same error code for too large and too small and leaves d unchanged,
        // so the token itself has to tell them apart. 1e-400 becomes zero, 1e999 is refused.
        if (ec == std::errc::result_out_of_range && is_underflow(token)) {
            d = negative ? -0.0 : 0.0;  // too small to hold reads as zero; too large is refused below
        } else if (ec != std::errc() || p != last || !std::isfinite(d)) {
            // Goes back to the first byte so that the error names where the number begins.
            pos_ = start;
            return error("number out of range");
        }
        return scalar(json::Value(d));
    }

    // A grammatical number out of range is too small when its exponent is negative or its integer part is 0.
    static bool is_underflow(std::string_view token) {
        const auto e = token.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-') return true;
        const std::string_view integer = token.substr(token[0] == '-' ? 1 : 0);
        return integer.starts_with("0");
    }

    // Borrowed, so the text must outlive the parser; the nodes own copies of their strings.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<Node> parse_tree(std::string_view text) {
    // Comes first because string() copies raw bytes unchecked. This message carries no position. A
    // byte-order mark is valid UTF-8, so it passes here and is refused by value().
    if (!text::is_valid_utf8(text)) return fail("text is not valid UTF-8");
    return Parser(text).document();
}

// Members follow the order in which items() yields them, and anything that is neither object nor
// array is kept whole as the scalar.
Node node_from_value(const json::Value& value) {
    Node n;
    if (value.is_object()) {
        n.kind = Node::Kind::Object;
        for (const auto& [k, v] : value.items()) n.members.push_back(Member{k, node_from_value(v)});
    } else if (value.is_array()) {
        n.kind = Node::Kind::Array;
        for (const auto& v : value) n.items.push_back(node_from_value(v));
    } else {
        n.scalar = value;
    }
    return n;
}

std::string describe(const Node& node) {
    // Containers are named by kind alone, because their scalar is never filled in.
    switch (node.kind) {
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
        case Node::Kind::Scalar: break;
    }
    return json::describe(node.scalar);
}

}  // namespace q::settings
