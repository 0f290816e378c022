#include "formatting/corrections.h"

#include <unicode/uchar.h>

#include "core/text.h"
#include "formatting/words.h"
#include "settings/store.h"

namespace q::formatting {

namespace {

char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool is_word_char(char32_t c) {
    if (c < 0x80) return c == '_' || (c >= '0' && c <= '9') || (fold(c) >= 'a' && fold(c) <= 'z');
    return q::text::is_alphanumeric(c);
}

bool is_upper_letter(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_isupper(static_cast<UChar32>(c));
}

// One pair over decoded text; the phrase is folded once by the caller. Gives the number of replacements. The
// output is only built from the first match on, so the many pairs that match nothing cost one scan each.
std::uint64_t replace_in(std::u32string& text, std::u32string_view from_folded, std::u32string_view to,
                         std::u32string& scratch) {
    const std::size_t n = text.size();
    const std::size_t m = from_folded.size();
    if (m == 0 || m > n) return 0;
    std::u32string upper_to;
    std::uint64_t count = 0;
    std::size_t copied = 0;  // text[0, copied) is already in scratch
    for (std::size_t i = 0; i + m <= n;) {
        bool match = fold(text[i]) == from_folded[0];
        for (std::size_t k = 1; match && k < m; ++k) match = fold(text[i + k]) == from_folded[k];
        match = match && (i == 0 || !is_word_char(text[i - 1])) && (i + m == n || !is_word_char(text[i + m]));
        if (!match) {
            ++i;
            continue;
        }
        if (count == 0) scratch.clear();
        scratch.append(text, copied, i - copied);
        if (is_upper_letter(text[i]) && !to.empty()) {
            if (upper_to.empty()) {
                upper_to = q::text::upper_char(to[0]);
                upper_to.append(to.substr(1));
            }
            scratch += upper_to;
        } else {
            scratch += to;
        }
        ++count;
        i += m;
        copied = i;
    }
    if (count == 0) return 0;
    scratch.append(text, copied, n - copied);
    text.swap(scratch);
    return count;
}

std::u32string folded(std::string_view s) {
    std::u32string out = q::text::to_u32(s);
    for (char32_t& c : out) c = fold(c);
    return out;
}

// Recognisers can split a character across two tokens; what leaves here is always valid UTF-8, as it would be
// after a replacement (decoding reads a broken sequence as U+FFFD).
std::string unchanged(std::string_view text) {
    return q::text::is_valid_utf8(text) ? std::string(text) : q::text::sanitize_utf8(text);
}

}  // namespace

Replaced replace_whole_word(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return {unchanged(text), 0};
    std::u32string chars = q::text::to_u32(text);
    std::u32string scratch;
    const std::uint64_t count = replace_in(chars, folded(from), q::text::to_u32(to), scratch);
    if (count == 0) return {unchanged(text), 0};
    return {q::text::to_utf8(chars), count};
}

Replaced apply_correction_pairs(std::string_view text, const std::vector<settings::CorrectionPair>& pairs) {
    // Only A to Z are folded, so a pair can match only where its lower-cased bytes occur in the lower-cased text:
    // that byte search rules out most pairs of a long map before any decoding.
    std::string current = unchanged(text);
    std::string lowered = ascii_lower(current);
    std::u32string scratch;
    std::uint64_t total = 0;
    for (const auto& pair : pairs) {
        if (!pair.enabled || pair.from.empty()) continue;
        if (lowered.find(ascii_lower(pair.from)) == std::string::npos) continue;
        std::u32string chars = q::text::to_u32(current);
        const std::uint64_t count = replace_in(chars, folded(pair.from), q::text::to_u32(pair.to), scratch);
        if (count == 0) continue;
        total += count;
        current = q::text::to_utf8(chars);
        lowered = ascii_lower(current);
    }
    return {std::move(current), total};
}

std::string apply_correction_map(std::string_view text) {
    const settings::Settings snapshot = settings::settings_snapshot();
    if (snapshot.correctionMap.empty()) return std::string(text);
    Replaced result = apply_correction_pairs(text, snapshot.correctionMap);
    if (result.count > 0) settings::add_corrections_applied(result.count);
    return std::move(result.text);
}

}  // namespace q::formatting
