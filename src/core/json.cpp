#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "core/text.h"

namespace q::json {
namespace {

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

// Reading rests on nlohmann's parser: its lexer decides what a number, a string, an escape and valid UTF-8
// are, and its SAX events hand every member over, repeated keys included. The reader adds what the program
// decides on top (nesting limits, repeated keys, the byte-order mark, NUL bytes) and words a refusal its own
// way: the parser's events carry no positions, so the reader follows how far the lexer has read, and places a
// refusal from that and from the parser's complaint.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// How far the lexer has read, and whether it has asked for a byte past the end.
struct Cursor {
    const char* at;
    bool ended = false;
};

// The text as the lexer reads it, one byte at a time; every copy reads through the one cursor, so the reader
// always knows how far the lexer has got. A NUL byte is handed on as another control character: the lexer takes
// NUL for the end of the text and would accept whatever stands before it.
class Input {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Input(Cursor* cursor, const char* end) : cursor_(cursor), end_(end) {}
    char operator*() const { return *cursor_->at == '\0' ? '\x01' : *cursor_->at; }
    Input& operator++() {
        ++cursor_->at;
        return *this;
    }
    // Only the lexer compares, and only to ask for one more byte.
    bool operator==(const Input&) const {
        if (cursor_->at != end_) return false;
        cursor_->ended = true;
        return true;
    }

private:
    Cursor* cursor_;
    const char* end_;
};

// The two ways a refusal is worded: the program's own (columns in characters), and the one settings.json's
// readers have always shown (columns in bytes, a column 0 at the end of the text).
enum class Wording { program, settings };

struct Dialect {
    Wording wording;
    std::size_t max_depth;
};

// Deep enough for any document the program reads, shallow enough that a hostile one cannot exhaust the stack
// of the recursive code that walks, writes and frees a value.
constexpr Dialect kProgram{Wording::program, 256};
// settings.json and the intent answers have always stopped at 128 levels.
constexpr Dialect kSettings{Wording::settings, 128};

// What the parser wanted where it stopped.
enum class Wanted { value, next_value, first_key, next_key, colon, array_separator, object_separator, end };

// Builds a Value. An ordered map cannot hold one key twice, so this is where repeats are refused.
class ValueSink {
public:
    Value root;

    void scalar(Value&& v) { place(std::move(v)); }
    void open(bool object) {
        open_.push_back(place(object ? Value::object() : Value::array()));
        if (object && objects_++ == staged_.size()) staged_.emplace_back();
    }
    void close(bool object) {
        if (object) {
            // Moved into the map whole: a map of const keys copies its members each time it grows.
            Staged& staged = staged_[--objects_];
            auto& map = open_.back()->get_ref<Value::object_t&>();
            auto& members = static_cast<Value::object_t::Container&>(map);
            members.reserve(staged.members.size());
            for (auto& [key, value] : staged.members) members.emplace_back(std::move(key), std::move(value));
            staged.members.clear();
            staged.keys.clear();
        }
        open_.pop_back();
    }
    // False when the open object already has the key.
    bool key(const std::string& key) {
        Staged& staged = staged_[objects_ - 1];
        if (staged.members.size() < kLinear) {
            for (const auto& member : staged.members)
                if (member.first == key) return false;
        } else {
            if (staged.keys.empty())
                for (const auto& member : staged.members) staged.keys.insert(member.first);
            if (!staged.keys.insert(key).second) return false;
        }
        key_ = key;
        return true;
    }

private:
    // The members of an open object, kept aside (and the storage reused) until it closes. Small objects are
    // searched for a repeated key; a large one gets a set of its keys, so it does not read in quadratic time.
    struct Staged {
        std::vector<std::pair<std::string, Value>> members;
        std::unordered_set<std::string> keys;
    };
    static constexpr std::size_t kLinear = 16;

    Value* place(Value&& v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value& top = *open_.back();
        if (top.is_array()) {
            auto& elements = top.get_ref<Value::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        auto& members = staged_[objects_ - 1].members;
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }

    std::vector<Value*> open_;
    std::vector<Staged> staged_;  // by depth among the open objects
    std::size_t objects_ = 0;     // open objects
    std::string key_;
};

class NodeSink {
public:
    Node root;

    void scalar(Value&& v) { place()->scalar = std::move(v); }
    void open(bool object) {
        Node* n = place();
        n->kind = object ? Node::Kind::Object : Node::Kind::Array;
        open_.push_back(n);
    }
    void close(bool) { open_.pop_back(); }
    bool key(const std::string& key) {
        key_ = key;
        return true;
    }

private:
    Node* place() {
        if (open_.empty()) return &root;
        Node& top = *open_.back();
        if (top.kind == Node::Kind::Array) return &top.items.emplace_back();
        return &top.members.emplace_back(Member{std::move(key_), {}}).value;
    }

    std::vector<Node*> open_;
    std::string key_;
};

template <typename Sink>
class Reader final : public nlohmann::json_sax<Value> {
public:
    Reader(std::string_view text, Dialect dialect, const Cursor& cursor, Sink& sink)
        : s_(text), dialect_(dialect), cursor_(cursor), sink_(sink) {}

    const std::string& error() const { return error_; }

    bool null() override { return scalar(Value(nullptr)); }
    bool boolean(bool b) override { return scalar(Value(b)); }
    bool number_integer(number_integer_t n) override { return scalar(Value(n), true); }
    bool number_unsigned(number_unsigned_t n) override { return scalar(Value(n), true); }
    bool number_float(number_float_t d, const string_t&) override { return scalar(Value(d), true); }
    // Copied, not moved: the lexer's buffer keeps its size for the next string instead of growing anew.
    bool string(string_t& s) override { return scalar(Value(s)); }
    bool binary(binary_t&) override { return false; }  // never comes from JSON text

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(true); }
    bool end_array() override { return close(false); }

    bool key(string_t& key) override {
        if (!sink_.key(key)) {
            error_ = "duplicate field `" + shown_key(key) + "`";
            return false;
        }
        end_ = read();
        last_ = Last::key;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = refusal(position, e);
        return false;
    }

private:
    enum class Last { nothing, open, key, value };

    std::size_t read() const { return static_cast<std::size_t>(cursor_.at - s_.data()); }
    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    std::size_t skip_space(std::size_t i) const {
        while (i < s_.size() && is_space(s_[i])) ++i;
        return i;
    }

    bool scalar(Value&& v, bool number = false) {
        sink_.scalar(std::move(v));
        // The lexer reads one byte past a number unless the number ends the text.
        end_ = read() - (number && !cursor_.ended ? 1 : 0);
        last_ = Last::value;
        last_was_number_ = number;
        return true;
    }
    bool open(bool object) {
        end_ = read();
        if (in_object_.size() == dialect_.max_depth) {
            error_ = located(program() ? "nesting too deep" : "recursion limit exceeded", end_ - 1);
            return false;
        }
        sink_.open(object);
        in_object_.push_back(object);
        last_ = Last::open;
        return true;
    }
    bool close(bool object) {
        sink_.close(object);
        in_object_.pop_back();
        end_ = read();
        last_ = Last::value;
        last_was_number_ = false;
        return true;
    }

    bool program() const { return dialect_.wording == Wording::program; }

    // "what at line L column C" for the byte at `pos`.
    std::string located(std::string_view what, std::size_t pos) const {
        pos = std::min(pos, s_.size());
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < pos; ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        std::size_t column = 0;
        if (program()) {
            column = 1;
            for (std::size_t k = line_start; k < pos; ++k)
                if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) ++column;
        } else {
            column = pos - line_start + (pos < s_.size() ? 1 : 0);
        }
        std::string m(what);
        m += " at line " + std::to_string(line) + " column " + std::to_string(column);
        return m;
    }

    // The text ran out; `within` names what was being read, as the settings wording says it.
    std::string end_of_input(std::string_view within) const {
        if (program()) return located("unexpected end of input", s_.size());
        return located("EOF while parsing " + std::string(within), s_.size());
    }

    // Something else stands where `what` was wanted. The program's wording names a comment for a "/".
    std::string unexpected(std::string_view what, std::size_t pos) const {
        if (program() && at(pos) == '/') return located("comments are not allowed", pos);
        return located(what, pos);
    }

    std::string refusal(std::size_t position, const nlohmann::detail::exception& e) const {
        // The lexer's complaint about the token it stopped in; empty when the token was whole but unwanted.
        std::string_view complaint;
        if (e.id == 101) {
            std::string_view what = e.what();
            if (auto dash = what.find(" - "); dash != std::string_view::npos) {
                complaint = what.substr(dash + 3);
                if (complaint.starts_with("unexpected ")) complaint = {};
            }
        }
        // The byte the lexer stopped at: `position` counts what it took, an end it read into included.
        const std::size_t stop = position == 0 ? 0 : position - 1;

        // Where the token the parser stopped at starts, and what it wanted there.
        std::size_t t = skip_space(end_);
        Wanted wanted;
        if (in_object_.empty()) {
            wanted = last_ == Last::nothing ? Wanted::value : Wanted::end;
        } else if (last_ == Last::open) {
            wanted = in_object_.back() ? Wanted::first_key : Wanted::value;
        } else if (last_ == Last::key) {
            wanted = Wanted::colon;
            if (at(t) == ':') {
                t = skip_space(t + 1);
                wanted = Wanted::value;
            }
        } else {
            wanted = in_object_.back() ? Wanted::object_separator : Wanted::array_separator;
            if (at(t) == ',') {
                t = skip_space(t + 1);
                wanted = in_object_.back() ? Wanted::next_key : Wanted::next_value;
            }
        }
        const bool at_end = t >= s_.size();
        // A number that starts right where a "0" or "-0" ended: the lexer ends a number after a leading zero.
        const bool leading_zero = last_was_number_ && t == end_ && is_digit(at(t));
        auto number_fault = [&]() {
            return program() ? located("invalid number: leading zero", t) : located("invalid number", t);
        };

        switch (wanted) {
            case Wanted::end:
                return leading_zero ? number_fault() : located("trailing characters", t);
            case Wanted::array_separator:
                if (at_end) return end_of_input("a list");
                return leading_zero ? number_fault() : unexpected("expected `,` or `]`", t);
            case Wanted::object_separator:
                if (at_end) return end_of_input("an object");
                return leading_zero ? number_fault() : unexpected("expected `,` or `}`", t);
            case Wanted::colon:
                if (at_end) return end_of_input("an object");
                return unexpected("expected `:`", t);
            case Wanted::first_key:
            case Wanted::next_key:
                if (at_end) return end_of_input("an object");
                if (wanted == Wanted::next_key && at(t) == '}') return located("trailing comma", t);
                if (at(t) == '"' && !complaint.empty()) return string_refusal(t, stop, complaint);
                return unexpected(program() ? "expected a string key" : "key must be a string", t);
            case Wanted::value:
            case Wanted::next_value: break;
        }
        if (at_end) return end_of_input("a value");
        if (wanted == Wanted::next_value && at(t) == ']') return located("trailing comma", t);
        if (e.id == 406) return located("number out of range", t);  // the lexer read it as infinite
        const std::string_view expected = program() ? "expected a value" : "expected value";
        if (complaint.empty()) return located(expected, t);  // a whole token that cannot start a value
        const char c = at(t);
        if (c == '"') return string_refusal(t, stop, complaint);
        if (c == '-' || is_digit(c)) {
            if (program() && stop >= s_.size()) return end_of_input("a value");
            return located("invalid number", stop);
        }
        if (c == 't' || c == 'f' || c == 'n') {
            if (!program()) return located(expected, t);
            if (stop >= s_.size()) return end_of_input("a value");
            return located(expected, stop);  // where the word stops matching
        }
        return unexpected(expected, t);
    }

    // The lexer refused the string that starts at `t`, stopping at byte `stop`.
    std::string string_refusal(std::size_t t, std::size_t stop, std::string_view complaint) const {
        auto is = [&](std::string_view start) { return complaint.starts_with(start); };
        if (is("invalid string: missing closing quote")) return end_of_input("a string");
        if (is("invalid string: control character")) {
            return located(program() ? "control character in string"
                                     : "control character (\\u0000-\\u001F) found while parsing a string",
                           stop);
        }
        if (is("invalid string: forbidden character after backslash")) {
            if (stop >= s_.size()) return end_of_input("a string");
            return located("invalid escape", stop);
        }
        if (is("invalid string: '\\u' must be followed by 4 hex digits")) {
            if (program()) {
                return stop >= s_.size() ? end_of_input("a string") : located("invalid \\u escape", stop);
            }
            // The settings wording looks at the four digits at once: fewer than four left is the end.
            std::size_t digits = stop;
            while (digits > 0 && stop - digits < 3 && is_hex(s_[digits - 1])) --digits;
            if (s_.size() - digits < 4) return end_of_input("a string");
            return located("invalid escape", stop);
        }
        if (is("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF")) {
            // `stop` is the escape's last hex digit.
            if (program()) return located("unpaired surrogate in \\u escape", stop - 5);
            return located("lone trailing surrogate in hex escape", stop + 1);
        }
        if (is("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF")) {
            // After the high escape at `high`: no "\u" (the lexer stops one or two bytes on), or an escape
            // that is not a low surrogate (it stops at that escape's last digit).
            const bool low = stop >= 11 && at(stop - 5) == '\\' && at(stop - 4) == 'u';
            const std::size_t high = low ? stop - 11 : at(stop - 1) == '\\' ? stop - 7 : stop - 6;
            if (program()) return located("unpaired surrogate in \\u escape", high);
            return located("lone leading surrogate in hex escape", high + (low ? 12 : 6));
        }
        if (is("invalid string: ill-formed UTF-8 byte")) {
            // Named at the first byte of the sequence that went wrong: all before it in the string is valid.
            const std::size_t end = std::min(stop + 1, s_.size());
            return located("invalid UTF-8 in string", t + text::valid_utf8_prefix(s_.substr(t, end - t)));
        }
        return located(program() ? "invalid string" : "invalid escape", stop);  // no other complaint exists
    }

    std::string_view s_;
    Dialect dialect_;
    const Cursor& cursor_;
    Sink& sink_;
    std::string error_;
    std::vector<bool> in_object_;  // the open containers, innermost last
    Last last_ = Last::nothing;
    bool last_was_number_ = false;
    std::size_t end_ = 0;  // just past the last token an event was given for
};

template <typename Sink>
Result<decltype(Sink::root)> read(std::string_view text, Dialect dialect) {
    const bool program = dialect.wording == Wording::program;
    // The settings wording has always checked the whole text's encoding first. A text that reads well is
    // valid: the lexer checks strings, and outside them takes nothing but ASCII.
    auto settings_encoding = [&]() -> std::optional<std::string> {
        if (!program && !text::is_valid_utf8(text)) return "text is not valid UTF-8";
        return std::nullopt;
    };
    try {
        // The lexer would skip a byte-order mark; nothing that starts with its first byte is JSON.
        if (text.starts_with('\xEF')) {
            if (auto refused = settings_encoding()) return fail(std::move(*refused));
            const char* what = !program                          ? "expected value"
                               : text.starts_with("\xEF\xBB\xBF") ? "byte-order mark is not allowed"
                                                                  : "expected a value";
            return fail(std::string(what) + " at line 1 column 1");
        }
        Cursor cursor{text.data()};
        Sink sink;
        Reader<Sink> reader(text, dialect, cursor, sink);
        const Input first(&cursor, text.data() + text.size()), last = first;
        if (!Value::sax_parse(first, last, &reader)) {
            if (auto refused = settings_encoding()) return fail(std::move(*refused));
            return fail(reader.error());
        }
        return std::move(sink.root);
    } catch (const std::exception& e) {
        return fail(std::string("could not read JSON: ") + e.what());
    }
}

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

Result<Value> parse_strict(std::string_view text) { return read<ValueSink>(text, kProgram); }

Result<Node> parse_tree(std::string_view text) { return read<NodeSink>(text, kSettings); }

Node node_from_value(const Value& value) {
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

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
        case Node::Kind::Scalar: break;
    }
    return describe(node.scalar);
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
