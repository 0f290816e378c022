#include "formatting/disfluency.h"

#include <unicode/uchar.h>

#include <array>
#include <vector>

#include "core/text.h"
#include "formatting/entities.h"
#include "formatting/utf8_walk.h"
#include "formatting/words.h"

namespace q::formatting {

namespace {

// "had had" is the past perfect ("I had had enough"), not a stutter.
constexpr std::array<std::string_view, 11> kDoubledWordsKept = {"so",  "no",  "ha",   "ho",   "yes",   "bye",
                                                                "hey", "had", "very", "yeah", "really"};
constexpr std::array<std::string_view, 7> kLeadingHesitationWords = {"um", "uh", "hey", "erm", "hmm", "uhh", "umm"};
constexpr std::array<std::string_view, 6> kFillerWords = {"um", "uh", "mm", "erm", "hmm", "mhm"};
// Number words that are read out but are not in the entity tables of units and tens.
constexpr std::array<std::string_view, 6> kOtherNumberWords = {"o", "oh", "hundred", "thousand", "million", "billion"};
constexpr std::array<std::string_view, 24> kSymbolWords = {
    "slash", "backslash", "dot",   "dash",  "hyphen", "underscore", "colon", "semicolon", "star",  "asterisk", "hash",
    "pound", "plus",      "minus", "equals", "equal", "tilde",      "caret", "ampersand", "pipe",  "backtick", "tick",
    "dollar", "bang"};

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view key) {
    for (auto w : table)
        if (w == key) return true;
    return false;
}

bool is_mark(char c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }

bool is_closing(char c) {
    return is_mark(c) || c == ')' || c == ']' || c == '}' || c == '"' || c == '\'';
}

bool is_article(std::string_view key) { return key == "a" || key == "an" || key == "the"; }

std::string_view without_closing_marks(std::string_view word) {
    while (!word.empty() && is_closing(word.back())) word.remove_suffix(1);
    return word;
}

// Upper-cases the first character when it is a lower-case letter (the full mapping may be longer).
void capitalise_first(std::string& s) {
    if (s.empty()) return;
    std::size_t end = 0;
    const char32_t c = utf8::next(s, end);
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z') s[0] = static_cast<char>(c - ('a' - 'A'));
        return;
    }
    if (!u_isULowercase(static_cast<UChar32>(c))) return;
    s.replace(0, end, q::text::to_utf8(q::text::upper_char(c)));
}

}  // namespace

bool is_spoken_figure(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (c >= '0' && c <= '9') return true;
    return unit_word_value(key) || tens_word_value(key) || in_table(kOtherNumberWords, key);
}

bool is_single_character(std::string_view key) {
    if (key.empty()) return false;
    std::size_t end = 0;
    return utf8::is_alnum(utf8::next(key, end)) && end == key.size();
}

bool is_symbol_word(std::string_view key) { return in_table(kSymbolWords, key); }

std::string remove_disfluencies(std::string_view line) {
    if (trim_white_space(line).empty()) return std::string(line);
    const std::string_view lead = leading_white_space(line);
    const std::vector<std::string_view> words = split_words(line.substr(lead.size()));
    const std::size_t n = words.size();
    std::vector<std::string> keys;
    keys.reserve(n);
    for (auto w : words) keys.push_back(ascii_lower(trim_punctuation(w)));

    auto starts_sentence = [&](std::size_t a) {
        if (a == 0) return true;
        const char end = words[a - 1].back();
        return end == '.' || end == '!' || end == '?';
    };
    auto blocks_equal = [&](std::size_t a, std::size_t b, std::size_t len) {
        for (std::size_t k = 0; k < len; ++k)
            if (keys[a + k] != keys[b + k]) return false;
        return true;
    };
    // Numbers, codes, spelled words and symbols repeat on purpose ("twenty twenty", "one o o seven", "w w w",
    // "b a n a n a", "slash slash"): collapsing them would change what was said.
    auto block_is_read_out = [&](std::size_t a, std::size_t len) {
        // "less than less than" and "greater than greater than": the shift and append operators
        if (len == 2 && (keys[a] == "less" || keys[a] == "greater") && keys[a + 1] == "than") return true;
        for (std::size_t k = 0; k < len; ++k)
            if (!is_spoken_figure(keys[a + k]) && !is_single_character(keys[a + k]) && !is_symbol_word(keys[a + k]))
                return false;
        return true;
    };
    // The one-letter words said again are a stutter ("I I think", "a, a cat"), unless they stand among spelled
    // letters ("H A W A I I", "a a b"). Every copy is the bare word (an "a+" is a grade); the article is written
    // "a", or "A" at a sentence start (elsewhere "A A" is two spelled letters), and it needs its noun after it.
    auto is_word_stutter = [&](std::size_t a) {
        if (keys[a] != "i" && keys[a] != "a") return false;
        if (a > 0 && is_single_character(keys[a - 1])) return false;
        std::size_t after = a + 1;
        while (after < n && keys[after] == keys[a]) ++after;
        for (std::size_t k = a; k < after; ++k) {
            const std::string_view bare = without_closing_marks(words[k]);
            const bool word = keys[a] == "i" ? bare == "i" || bare == "I"
                                             : bare == "a" || (bare == "A" && k == a && starts_sentence(a));
            // a copy that ends a sentence is said again in the next one ("say i. i said")
            if (!word || (k + 1 < after && starts_sentence(k + 1))) return false;
        }
        if (after == n) return keys[a] == "i";
        return !is_single_character(keys[after]);
    };
    // One article said and then replaced by another ("a an apple", "the a cat") is a restart as much as a repeat:
    // the second stands. A capital "A" after it may be a grade or a letter ("the A team").
    auto is_article_restart = [&](std::size_t a) {
        if (a + 2 >= n || keys[a] == keys[a + 1] || !is_article(keys[a]) || !is_article(keys[a + 1])) return false;
        if (ascii_lower(without_closing_marks(words[a])) != keys[a]) return false;
        if (without_closing_marks(words[a + 1]) != keys[a + 1]) return false;
        return !(a > 0 && is_single_character(keys[a - 1])) && !is_single_character(keys[a + 2]);
    };

    // Views into the line: a word as written, or a part of it.
    std::vector<std::string_view> emitted;
    emitted.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        if (is_article_restart(i)) {
            ++i;
            continue;
        }
        std::size_t block = 0;
        for (std::size_t len = 3; len >= 1; --len) {
            if (i + 2 * len <= n && blocks_equal(i, i + len, len)) {
                block = len;
                break;
            }
        }
        if (block == 0) {
            emitted.push_back(words[i++]);
            continue;
        }
        // Checked before the copies are counted: a long read-out run is walked once, not once per word.
        const bool read_out = block_is_read_out(i, block);
        if (read_out && !(block == 1 && is_word_stutter(i))) {
            emitted.push_back(words[i++]);
            continue;
        }
        std::size_t runs = 2;
        while (i + (runs + 1) * block <= n && blocks_equal(i, i + runs * block, block)) ++runs;
        if (block == 1 && runs == 2 && in_table(kDoubledWordsKept, keys[i])) {
            emitted.push_back(words[i++]);
            continue;
        }
        if (read_out) {
            // A stuttered "I" or "a": the comma of the hesitation ("a, a cat") goes with the copies, and only
            // the marks of a last copy that ends the line stay.
            const std::size_t last = i + runs - 1;
            emitted.push_back(last + 1 == n ? words[last] : without_closing_marks(words[i]));
        } else {
            for (std::size_t k = 0; k < block; ++k) emitted.push_back(words[i + k]);
        }
        i += block * runs;
    }

    std::size_t first = 0;
    if (emitted.size() >= 2 && in_table(kLeadingHesitationWords, ascii_lower(trim_punctuation(emitted[0])))) first = 1;
    std::string joined;
    joined.reserve(line.size());
    for (std::size_t k = first; k < emitted.size(); ++k) {
        if (k > first) joined += ' ';
        joined += emitted[k];
    }
    if (first == 1) capitalise_first(joined);
    std::string out(lead);
    out += joined;
    return out;
}

std::string remove_disfluencies_by_line(std::string_view text) {
    if (text.find('\n') == std::string_view::npos) return remove_disfluencies(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        out += remove_disfluencies(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) break;
        out += '\n';
        start = lf + 1;
    }
    return out;
}

bool is_filler_word(std::string_view word) {
    const std::string_view core = trim_to_letters(word);
    if (core.empty() || core.size() > 3) return false;
    return in_table(kFillerWords, ascii_lower(core));
}

std::string tidy_punctuation_spacing(std::string_view text) {
    const std::string joined = join_words(split_words(text));
    std::string out;
    out.reserve(joined.size() + 8);
    const std::size_t n = joined.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = joined[i++];
        if (!is_mark(c)) {
            out += c;
            continue;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += c;
        // After joining, the only white space left is single spaces between words.
        if (i < n && joined[i] == ' ') {
            while (i < n && joined[i] == ' ') ++i;
            if (i < n && !is_closing(joined[i])) out += ' ';
        }
    }
    return std::string(trim_white_space(out));
}

}  // namespace q::formatting
