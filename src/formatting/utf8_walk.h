#pragma once
// Code-point stepping over UTF-8 held in string_views, for the text routines that must hand back sub-ranges of
// their input. An invalid byte reads as U+FFFD and is stepped over alone, so every walk makes progress.
#include <cstddef>
#include <string_view>

#include "core/text.h"

namespace q::formatting::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at s[i]; i moves past it.
inline char32_t next(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; c = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; c = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; c = b0 & 0x07; min = 0x10000; }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return c;
}

// The code point that ends just before s[end]; end moves back to its first byte.
inline char32_t prev(std::string_view s, std::size_t& end) {
    std::size_t start = end - 1;
    if (static_cast<unsigned char>(s[start]) < 0x80) {
        end = start;
        return static_cast<unsigned char>(s[start]);
    }
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    const char32_t c = next(s, probe);
    if (probe == end && c != kReplacement) {
        end = start;
        return c;
    }
    --end;
    return kReplacement;
}

inline bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return q::text::is_white_space(c);
}

inline bool is_alnum(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return q::text::is_alphanumeric(c);
}

inline bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace q::formatting::utf8
