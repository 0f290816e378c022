/*
 * Turns environment variables into checked values. Every reader starts from raw(), which copies
 * the text out of the environment at once, so no pointer is held that a later setenv could
 * invalidate. flag() goes through word(), so trimming and lower-casing happen in one place.
 */
#include "core/env.h"

#include <cstdlib>

#include "core/text.h"

namespace q::env {

std::optional<std::string> raw(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> text(const char* name) {
    auto v = raw(name);
    if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
    return v;
}

std::uint64_t number(const char* name, std::uint64_t fallback, std::uint64_t lo, std::uint64_t hi) {
    auto v = raw(name);
    if (!v) return fallback;
    std::string_view s = *v;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return fallback;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return fallback;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n cannot wrap: at n = 1844674407370955161 a digit 5 still
        // fits, while 6 gives the fallback rather than hi.
        if (n > (UINT64_MAX - d) / 10) return fallback;
        n = n * 10 + d;
    }
    if (n < lo) return lo;
    if (n > hi) return hi;
    return n;
}

std::optional<std::string> word(const char* name) {
    auto v = raw(name);
    if (!v) return std::nullopt;
    std::string w = text::ascii_lower(text::trim_ascii(*v));
    if (w.empty()) return std::nullopt;
    return w;
}

bool flag(const char* name, bool fallback) {
    auto w = word(name);
    if (!w) return fallback;
    if (*w == "1" || *w == "true" || *w == "yes" || *w == "on") return true;
    if (*w == "0" || *w == "false" || *w == "no" || *w == "off") return false;
    return fallback;
}

}  // namespace q::env
