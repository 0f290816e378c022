/*
 * Measures how far two texts differ, by character or by word, with one edit-distance routine that
 * takes the element comparison as a parameter. Both measures fold case first, but the character
 * one folds all letters and the word one only ASCII. The tokens and stopword tests work on single
 * words and leave the distances aside.
 */
#include "learning/eval/distances.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/text.h"
#include "formatting/words.h"

namespace q::learning {
namespace {

// Levenshtein distance over two sequences with two rows of counters sized by the second, allocated once.
template <typename Seq, typename Eq>
std::size_t levenshtein(const Seq& a, const Seq& b, Eq equal) {
    // With one side empty, the distance is the other's length in insertions or deletions.
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    // Row zero: building the first j elements of b from nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitute = prev[j - 1] + (equal(a[i - 1], b[j - 1]) ? 0 : 1);
            cur[j] = std::min({substitute, cur[j - 1] + 1, prev[j] + 1});
        }
        // The finished row becomes prev, which is why the result is read from there. For "ab" and
        // "b" the rows are 0 1, then 1 1, then 2 1, so the distance is 1.
        prev.swap(cur);
    }
    return prev[b.size()];
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The distance cannot exceed the longer length, so the result stays within 0 and 1. "Cat" and
// "cart" are one insertion apart over four characters, giving 0.75.
float text_similarity(std::string_view a, std::string_view b) {
    const std::u32string la = text::to_u32(text::to_lower(a));
    // Lengths are taken after lower-casing and in code points, so a two-byte letter weighs the
    // same as an ASCII one.
    const std::u32string lb = text::to_u32(text::to_lower(b));
    const std::size_t m = std::max(la.size(), lb.size());
    // Avoids dividing zero by zero.
    if (m == 0) return 0.0f;
    const std::size_t d = levenshtein(la, lb, [](char32_t x, char32_t y) { return x == y; });
    const float ratio = static_cast<float>(d) / static_cast<float>(m);
    return 1.0f - ratio;
}

std::size_t word_edit_distance(std::string_view a, std::string_view b) {
    // Folded once per call, so the inner loop compares plain bytes.
    auto folded = [](std::string_view text) {
        std::vector<std::string> words;
        for (std::string_view w : formatting::split_words(text)) words.push_back(formatting::ascii_lower(w));
        return words;
    };
    return levenshtein(folded(a), folded(b),
                       [](const std::string& x, const std::string& y) { return x == y; });
}

// "(well, -- ok)" gives "well" and "ok", since "--" trims to nothing. The tokens are copies and
// may outlive the text.
std::vector<std::string> tokenize_words(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view piece : formatting::split_words(text)) {
        const std::string_view token = formatting::trim_punctuation(piece);
        if (!token.empty()) out.emplace_back(token);
    }
    return out;
}

// Expects a bare word: "the," does not match because its length differs.
bool is_stopword(std::string_view word) {
    return std::any_of(STOPWORDS.begin(), STOPWORDS.end(),
                       [&](std::string_view s) { return ascii_iequal(word, s); });
}

// The range test comes before the cast, as UChar32 is signed and a larger value could turn
// negative. Digits and other caseless characters are false here and in is_lower_case, so one is
// not the opposite of the other.
bool is_upper_case(char32_t c) {
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lower_case(char32_t c) {
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

}  // namespace q::learning
