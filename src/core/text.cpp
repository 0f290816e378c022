/*
 * Decodes, encodes, classifies and case-maps UTF-8 text, leaving character properties and case
 * rules to ICU. Reading goes through one decoder, which the scanning functions drive piece by
 * piece with a byte offset, so they agree on where a damaged sequence starts and ends. Case
 * mapping first repairs the text, then passes through ICU's UTF-16 strings and back. The functions
 * keep no state, and the trimming ones return views into the caller's text, which must outlive
 * them.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace q::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// `len` is the number of bytes to skip and is at least 1. `valid` tells a damaged piece from a
// real U+FFFD in the text, which `c` alone can't do.
struct Decoded {
    char32_t c;
    std::size_t len;
    bool valid;
};

// One code point at `i`. An ill-formed sequence is consumed as its longest valid-looking prefix (at least one
// byte), each such piece reading as one U+FFFD; encoded surrogates and overlong forms are ill-formed.
Decoded decode(std::string_view s, std::size_t i) {
    // Needs i + k < s.size(). The cast matters where char is signed: 0xC3 would otherwise be
    // negative and fail the range checks.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = b(i);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    // Bounds for the second byte only. Narrowing them rejects overlong forms (after E0 and F0),
    // surrogates (after ED) and values above U+10FFFF (after F4) before the value is built.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte (80 to BF), or a lead byte that can't start a legal sequence
        // (C0, C1, F5 to FF).
        return {kReplacement, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {kReplacement, k, false};
        unsigned char bk = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte isn't consumed, as it may start a character of its own: E2 82 78
        // gives one U+FFFD of length 2, then "x".
        if (bk < l || bk > h) return {kReplacement, k, false};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        c = (c << 6) | (bk & 0x3F);
    }
    return {c, need + 1, true};
}

// Calls f with each piece and its byte offset. It always ends, because decode consumes at least
// one byte.
template <typename F>
void for_each(std::string_view s, F&& f) {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        f(d, i);
        i += d.len;
    }
}

bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::string from_unicode_string(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ICU stores UTF-16, so a character above U+FFFF takes two units and the index must step by 2 to
// avoid reading its second half again.
std::u32string to_u32(const icu::UnicodeString& u) {
    std::u32string out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool is_white_space(char32_t c) { return is_scalar(c) && u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) { return is_scalar(c) && u_isUAlphabetic(static_cast<UChar32>(c)); }

bool is_numeric(char32_t c) {
    if (!is_scalar(c)) return false;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    // An upper bound, since every code point comes from at least one byte.
    out.reserve(utf8.size());
    for_each(utf8, [&](const Decoded& d, std::size_t) { out.push_back(d.c); });
    return out;
}

// Whatever isn't a scalar value is written as U+FFFD, so the output stays valid UTF-8. U+00DF
// becomes 0xC0 | 3 and 0x80 | 0x1F, that is C3 9F.
void append_utf8(std::string& out, char32_t c) {
    if (!is_scalar(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// The result falls on a character boundary. A sequence cut off at the end counts as invalid, so
// its first bytes are left out too.
std::size_t valid_utf8_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        Decoded d = decode(s, i);
        if (!d.valid) break;
        i += d.len;
    }
    return i;
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::string sanitize_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for_each(s, [&](const Decoded& d, std::size_t i) {
        if (d.valid) out.append(s.substr(i, d.len));
        else append_utf8(out, kReplacement);
    });
    return out;
}

// Maps the string as a whole, so rules that look at neighbours apply: a capital sigma ending a
// word becomes the final form, which lower_char can't know. The root locale keeps the result
// independent of the user's language.
std::string to_lower(std::string_view s) {
    std::string clean = sanitize_utf8(s);
    auto u = icu::UnicodeString::fromUTF8(clean);
    u.toLower(icu::Locale::getRoot());
    return from_unicode_string(u);
}

std::string to_upper(std::string_view s) {
    std::string clean = sanitize_utf8(s);
    auto u = icu::UnicodeString::fromUTF8(clean);
    u.toUpper(icu::Locale::getRoot());
    return from_unicode_string(u);
}

std::u32string lower_char(char32_t c) {
    // Returned unchanged, not as U+FFFD; the replacement happens only when it is encoded.
    if (!is_scalar(c)) return std::u32string(1, c);
    icu::UnicodeString u(static_cast<UChar32>(c));
    u.toLower(icu::Locale::getRoot());
    return to_u32(u);
}

std::u32string upper_char(char32_t c) {
    if (!is_scalar(c)) return std::u32string(1, c);
    icu::UnicodeString u(static_cast<UChar32>(c));
    u.toUpper(icu::Locale::getRoot());
    return to_u32(u);
}

// Invalid bytes read as U+FFFD, which is not white space, so they are kept as they are.
std::string_view trim(std::string_view s) {
    // begin == s.size() means that nothing but white space was seen, as no piece can start there.
    // For "  a b  " begin ends at 2 and end at 5, giving "a b".
    std::size_t begin = s.size(), end = 0;
    for_each(s, [&](const Decoded& d, std::size_t i) {
        if (is_white_space(d.c)) return;
        if (begin == s.size()) begin = i;
        end = i + d.len;
    });
    if (begin == s.size()) return s.substr(s.size());
    return s.substr(begin, end - begin);
}

// Bytes of multi-byte characters never match, so a no-break space stays.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for_each(s, [&](const Decoded&, std::size_t) { ++n; });
    return n;
}

std::vector<std::string> split_white_space(std::string_view s) {
    std::vector<std::string> out;
    // npos means that no piece is open. A piece still open at the end of the text is added after
    // the loop.
    std::size_t start = std::string_view::npos;
    for_each(s, [&](const Decoded& d, std::size_t i) {
        if (is_white_space(d.c)) {
            if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
    });
    if (start != std::string_view::npos) out.emplace_back(s.substr(start));
    return out;
}

}  // namespace q::text
