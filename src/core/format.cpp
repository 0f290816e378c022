/*
 * Splits format strings into literal text and placeholders and renders values into them.
 * next_field() copies literal text to the output and yields the text of one placeholder,
 * parse_spec() turns such text into a Spec, and the put() overloads convert a value by that Spec
 * and finish in pad(), which applies the width. Nothing here reports an error: characters after
 * the type are ignored, and an unclosed brace is copied as text.
 */
#include "core/format.h"

#include <cmath>

namespace q::format_detail {

// Reads the parts in a fixed order, each optional: "*^10" gives fill '*', align '^' and width 10,
// and "08.3f" gives zero padding, width 8, precision 3 and type 'f'.
Spec parse_spec(std::string_view s) {
    Spec spec;
    std::size_t i = 0;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^'; };
    // The second character is tested first, so an align character can itself be the fill: "<>8"
    // fills with '<' and aligns right.
    if (s.size() >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.align = s[1];
        i = 2;
    } else if (!s.empty() && is_align(s[0])) {
        spec.align = s[0];
        i = 1;
    }
    if (i < s.size() && s[i] == '0') {
        spec.zero = true;
        ++i;
    }
    // Leaves the target alone when there is no digit. Reading stops once v reaches 10000, so v
    // ends at 99999 at most and cannot overflow.
    auto digits = [&](int& into) {
        std::size_t start = i;
        int v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 10000) v = v * 10 + (s[i++] - '0');
        if (i > start) into = v;
    };
    digits(spec.width);
    if (i < s.size() && s[i] == '.') {
        ++i;
        // A dot without digits means precision 0, not an unset one.
        spec.precision = 0;
        digits(spec.precision);
    }
    if (i < s.size()) spec.type = s[i];
    return spec;
}

void pad(std::string& out, std::string_view body, const Spec& spec, bool numeric) {
    std::size_t width = spec.width < 0 ? 0 : static_cast<std::size_t>(spec.width);
    if (body.size() >= width) {
        out += body;
        return;
    }
    std::size_t gap = width - body.size();
    // Zeros go between sign and digits: "-42" at width 6 becomes "-00042". An explicit alignment
    // switches this off and the fill character is used instead.
    if (numeric && spec.zero && spec.align == 0) {
        std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
        out += body.substr(0, sign);
        out.append(gap, '0');
        out += body.substr(sign);
        return;
    }
    char align = spec.align != 0 ? spec.align : (numeric ? '>' : '<');
    // An odd gap puts the extra fill after the body when centred: a gap of 3 is split into 1 and
    // 2.
    std::size_t before = align == '>' ? gap : align == '^' ? gap / 2 : 0;
    out.append(before, spec.fill);
    out += body;
    out.append(gap - before, spec.fill);
}

void put(std::string& out, const Spec& spec, std::string_view v) {
    // For text, precision is a maximum length in bytes: 3 turns "engine" into "eng".
    if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < v.size()) v = v.substr(0, spec.precision);
    pad(out, v, spec, false);
}

void put(std::string& out, const Spec& spec, bool v) {
    // The cast selects the integer overload, so true becomes "1" and is padded as a number.
    if (spec.type == 'd') return put(out, spec, static_cast<long long>(v));
    pad(out, v ? "true" : "false", spec, false);
}

void put(std::string& out, const Spec& spec, char v) {
    if (spec.type == 'd' || spec.type == 'x' || spec.type == 'X') return put(out, spec, static_cast<long long>(v));
    pad(out, std::string_view(&v, 1), spec, false);
}

namespace {

int base_of(char type) {
    switch (type) {
        case 'x': case 'X': return 16;
        case 'b': return 2;
        case 'o': return 8;
        default: return 10;
    }
}

void upper_hex(char* begin, char* end, char type) {
    if (type != 'X') return;
    for (char* p = begin; p != end; ++p)
        if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
}

}  // namespace

void put(std::string& out, const Spec& spec, long long v) {
    // Base 2 is the longest case: 64 digits and a sign still fit.
    char buf[80];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base_of(spec.type));
    upper_hex(buf, r.ptr, spec.type);
    pad(out, std::string_view(buf, r.ptr), spec, true);
}

void put(std::string& out, const Spec& spec, unsigned long long v) {
    char buf[80];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base_of(spec.type));
    upper_hex(buf, r.ptr, spec.type);
    pad(out, std::string_view(buf, r.ptr), spec, true);
}

void put(std::string& out, const Spec& spec, double v) {
    char buf[512];
    std::to_chars_result r{};
    if (!std::isfinite(v)) {
        std::string_view s = std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
        return pad(out, s, spec, true);
    }
    int precision = spec.precision;
    // Bounds the output to the buffer: the largest double has 309 digits before the point, so
    // sign, point and 100 decimals make 411 characters.
    if (precision > 100) precision = 100;
    switch (spec.type) {
        case 'f':
            r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision < 0 ? 6 : precision);
            break;
        case 'e':
            r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision < 0 ? 6 : precision);
            break;
        case 'g':
            r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general)
                              : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
            break;
        default:
            r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v)
                              : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    }
    pad(out, std::string_view(buf, r.ptr), spec, true);
}

// Returns true with one placeholder in spec and rest just behind it, or false once the text is
// used up. For "a{{b {:>4} c" it appends "a{b ", sets spec to ">4" and leaves " c".
bool next_field(std::string& out, std::string_view& rest, std::string_view& spec) {
    while (!rest.empty()) {
        std::size_t at = rest.find_first_of("{}");
        if (at == std::string_view::npos) {
            out += rest;
            rest = {};
            return false;
        }
        out += rest.substr(0, at);
        // A doubled brace stands for one literal brace; a single '}' outside a placeholder is also
        // copied as it is.
        bool doubled = at + 1 < rest.size() && rest[at + 1] == rest[at];
        if (doubled || rest[at] == '}') {
            out += rest[at];
            rest.remove_prefix(at + (doubled ? 2 : 1));
            continue;
        }
        std::size_t close = rest.find('}', at);
        if (close == std::string_view::npos) {
            out += rest.substr(at);
            rest = {};
            return false;
        }
        spec = rest.substr(at + 1, close - at - 1);
        if (!spec.empty() && spec[0] == ':') spec.remove_prefix(1);
        rest.remove_prefix(close + 1);
        return true;
    }
    return false;
}

}  // namespace q::format_detail
