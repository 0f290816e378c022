#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <unordered_set>

#include "core/text.h"

namespace q::json {
namespace {

// Deep enough for any document the program reads, shallow enough that hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// Bytes of the first `max_chars` characters of UTF-8 `text`.
std::size_t prefix_end(std::string_view text, std::size_t max_chars) {
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < max_chars; ++chars) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return end;
}

// A key named in an error: the whole key unless it is long.
std::string shown_key(std::string_view key) {
    const std::size_t end = prefix_end(key, kQuotedCharacters);
    return end < key.size() ? std::string(key.substr(0, end)) + "…" : std::string(key);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value> run() {
        if (s_.starts_with("\xEF\xBB\xBF")) return fail(at("byte-order mark is not allowed", 0));
        Value v;
        if (!value(v, 0)) return fail(std::move(error_));
        skip_space();
        if (i_ < s_.size()) return fail(at("trailing characters", i_));
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::string error_;

    std::string at(std::string_view what, std::size_t pos) const {
        std::size_t line = 1, column = 1;
        for (std::size_t k = 0; k < pos && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        std::string m(what);
        m += " at line " + std::to_string(line) + " column " + std::to_string(column);
        return m;
    }

    bool error(std::string_view what, std::size_t pos) {
        error_ = at(what, pos);
        return false;
    }
    bool error_here(std::string_view what) {
        if (i_ >= s_.size()) return error("unexpected end of input", s_.size());
        if (s_[i_] == '/') return error("comments are not allowed", i_);
        return error(what, i_);
    }

    void skip_space() {
        while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    }

    bool value(Value& out, int depth) {
        skip_space();
        if (i_ >= s_.size()) return error_here("expected a value");
        char c = s_[i_];
        switch (c) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string str;
                if (!string(str)) return false;
                out = Value(std::move(str));
                return true;
            }
            case 't': return literal("true", Value(true), out);
            case 'f': return literal("false", Value(false), out);
            case 'n': return literal("null", Value(nullptr), out);
            default:
                if (c == '-' || is_digit(c)) return number(out);
                return error_here("expected a value");
        }
    }

    bool literal(std::string_view word, Value v, Value& out) {
        if (s_.substr(i_, word.size()) != word) {
            std::size_t k = 0;
            while (k < word.size() && i_ + k < s_.size() && s_[i_ + k] == word[k]) ++k;
            if (i_ + k >= s_.size()) return error("unexpected end of input", s_.size());
            return error("expected a value", i_ + k);
        }
        i_ += word.size();
        out = std::move(v);
        return true;
    }

    bool number(Value& out) {
        std::size_t start = i_;
        bool negative = s_[i_] == '-';
        if (negative) ++i_;
        if (i_ >= s_.size()) return error("unexpected end of input", s_.size());
        if (s_[i_] == '0') {
            ++i_;
            if (i_ < s_.size() && is_digit(s_[i_])) return error("invalid number: leading zero", i_);
        } else if (is_digit(s_[i_])) {
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        } else {
            return error("invalid number", i_);
        }
        bool integral = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            integral = false;
            ++i_;
            if (i_ >= s_.size()) return error("unexpected end of input", s_.size());
            if (!is_digit(s_[i_])) return error("invalid number", i_);
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size()) return error("unexpected end of input", s_.size());
            if (!is_digit(s_[i_])) return error("invalid number", i_);
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (integral) {
            if (negative) {
                std::int64_t n = 0;
                auto r = std::from_chars(first, last, n);
                if (r.ec == std::errc() && r.ptr == last) {
                    out = Value(n);
                    return true;
                }
            } else {
                std::uint64_t n = 0;
                auto r = std::from_chars(first, last, n);
                if (r.ec == std::errc() && r.ptr == last) {
                    out = Value(n);
                    return true;
                }
            }
            // Too large for a 64-bit integer: kept as a floating point number, so a reader that wants an
            // integer rejects it instead of receiving a rounded value.
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves `d` alone on both overflow and underflow; strtod tells them apart (in the C
            // locale, whatever locale the program set), and an underflow reads as zero.
            static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
            d = strtod_l(std::string(first, last).c_str(), nullptr, c_locale);
        }
        if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || !std::isfinite(d)) {
            return error("number out of range", start);
        }
        out = Value(d);
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(char32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return error("unexpected end of input", s_.size());
            int h = hex(s_[i_]);
            if (h < 0) return error("invalid \\u escape", i_);
            out = out * 16 + static_cast<char32_t>(h);
            ++i_;
        }
        return true;
    }

    bool string(std::string& out) {
        ++i_;  // opening quote
        for (;;) {
            std::size_t run = i_;
            while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
            std::string_view chunk = s_.substr(run, i_ - run);
            if (std::size_t valid = text::valid_utf8_prefix(chunk); valid < chunk.size())
                return error("invalid UTF-8 in string", run + valid);
            out += chunk;
            if (i_ >= s_.size()) return error("unexpected end of input", s_.size());
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c != '\\') return error("control character in string", i_);
            ++i_;
            if (i_ >= s_.size()) return error("unexpected end of input", s_.size());
            char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::size_t escape_at = i_ - 2;
                    char32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("unpaired surrogate in \\u escape", escape_at);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (s_.substr(i_, 2) != "\\u") return error("unpaired surrogate in \\u escape", escape_at);
                        i_ += 2;
                        char32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return error("unpaired surrogate in \\u escape", escape_at);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    text::append_utf8(out, cp);
                    break;
                }
                default: return error("invalid escape", i_ - 1);
            }
        }
    }

    bool object(Value& out, int depth) {
        if (depth > kMaxDepth) return error("nesting too deep", i_);
        ++i_;  // '{'
        out = Value::object();
        std::unordered_set<std::string> seen;
        skip_space();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_space();
            if (i_ >= s_.size() || s_[i_] != '"') return error_here("expected a string key");
            std::string key;
            if (!string(key)) return false;
            if (!seen.insert(key).second) {
                error_ = "duplicate field `" + shown_key(key) + "`";
                return false;
            }
            skip_space();
            if (i_ >= s_.size() || s_[i_] != ':') return error_here("expected `:`");
            ++i_;
            Value member;
            if (!value(member, depth)) return false;
            // The key is known to be new, so append directly: the map's own insert searches linearly and
            // would make a large object quadratic.
            auto& members = out.get_ref<Value::object_t&>();
            static_cast<Value::object_t::Container&>(members).emplace_back(std::move(key), std::move(member));
            skip_space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                skip_space();
                if (i_ < s_.size() && s_[i_] == '}') return error("trailing comma", i_);
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return true;
            }
            return error_here("expected `,` or `}`");
        }
    }

    bool array(Value& out, int depth) {
        if (depth > kMaxDepth) return error("nesting too deep", i_);
        ++i_;  // '['
        out = Value::array();
        skip_space();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            Value element;
            if (!value(element, depth)) return false;
            out.push_back(std::move(element));
            skip_space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                skip_space();
                if (i_ < s_.size() && s_[i_] == ']') return error("trailing comma", i_);
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return true;
            }
            return error_here("expected `,` or `]`");
        }
    }
};

// Lays out the shortest digits that to_chars gives in scientific form ("-1.25e-07"): plain decimals for
// moderate exponents with ".0" on whole values, otherwise "1.25e-7".
std::string layout(std::string_view sci) {
    std::string sign;
    if (!sci.empty() && sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exp = 0;
    if (e != std::string_view::npos) {
        std::string_view ex = sci.substr(e + 1);
        if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
        std::from_chars(ex.data(), ex.data() + ex.size(), exp);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    int n = static_cast<int>(digits.size());
    std::string out = sign;
    if (exp >= -5 && exp < 16) {
        int k = exp + 1;  // digits before the decimal point
        if (k <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-k), '0');
            out += digits;
        } else if (k >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(k - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(k));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(k));
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exp);
    }
    return out;
}

std::string shortest_double(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    return layout(std::string_view(buf, r.ptr));
}

void write_string(std::string& out, std::string_view raw) {
    std::string clean = text::sanitize_utf8(raw);
    out += '"';
    for (char c : clean) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

template <typename N>
void write_integer(std::string& out, N n) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void write_number_float(std::string& out, double d) {
    if (!std::isfinite(d)) out += "null";
    else out += shortest_double(d);
}

// indent < 0 writes compact text.
void write(std::string& out, const Value& v, int indent, int level) {
    auto newline = [&](int at) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * at), ' ');
    };
    switch (v.type()) {
        case Value::value_t::null: out += "null"; break;
        case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Value::value_t::number_integer: write_integer(out, v.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: write_integer(out, v.get<std::uint64_t>()); break;
        case Value::value_t::number_float: write_number_float(out, v.get<double>()); break;
        case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Value::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& element : v) {
                if (!first) out += ',';
                first = false;
                if (indent >= 0) newline(level + 1);
                write(out, element, indent, level + 1);
            }
            if (indent >= 0) newline(level);
            out += ']';
            break;
        }
        case Value::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, member] : v.items()) {
                if (!first) out += ',';
                first = false;
                if (indent >= 0) newline(level + 1);
                write_string(out, key);
                out += indent >= 0 ? ": " : ":";
                write(out, member, indent, level + 1);
            }
            if (indent >= 0) newline(level);
            out += '}';
            break;
        }
        default: out += "null"; break;  // binary and discarded values never come from JSON text
    }
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
    try {
        return Parser(text).run();
    } catch (const std::exception& e) {
        return fail(std::string("could not read JSON: ") + e.what());
    }
}

std::string quoted_prefix(std::string_view text, std::size_t max_chars) {
    const std::size_t end = prefix_end(text, max_chars);
    std::string piece = text::sanitize_utf8(text.substr(0, end));
    if (end < text.size()) piece += "…";
    std::string out;
    write_string(out, piece);
    return out;
}

std::string describe(const Value& v) {
    std::string out;
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_integer:
            out = "integer `";
            write_integer(out, v.get<std::int64_t>());
            return out + "`";
        case Value::value_t::number_unsigned:
            out = "integer `";
            write_integer(out, v.get<std::uint64_t>());
            return out + "`";
        case Value::value_t::number_float: {
            double d = v.get<double>();
            if (std::isnan(d)) return "floating point `NaN`";
            if (std::isinf(d)) return d < 0 ? "floating point `-inf`" : "floating point `inf`";
            return "floating point `" + shortest_double(d) + "`";
        }
        case Value::value_t::string:
            return "string " + quoted_prefix(v.get_ref<const std::string&>());
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "null";
    }
}

std::string write_compact(const Value& v) {
    std::string out;
    write(out, v, -1, 0);
    return out;
}

std::string write_pretty(const Value& v) {
    std::string out;
    write(out, v, 2, 0);
    return out;
}

std::string float32_shortest(float f) {
    if (!std::isfinite(f)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    return layout(std::string_view(buf, r.ptr));
}

std::string float32_widened(float f) {
    if (!std::isfinite(f)) return "null";
    return shortest_double(static_cast<double>(f));
}

Value float32_shortest_value(float f) {
    if (!std::isfinite(f)) return Value(nullptr);
    // The double nearest the float's shortest decimal is written back by the writers as that same decimal.
    std::string s = float32_shortest(f);
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return Value(d);
}

Value float32_widened_value(float f) {
    if (!std::isfinite(f)) return Value(nullptr);
    return Value(static_cast<double>(f));
}

}  // namespace q::json
