#include "formatting/structured_rules.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formatting/disfluency.h"
#include "formatting/utf8_walk.h"
#include "formatting/words.h"

namespace q::formatting {

namespace {

// Searched in the lower-cased text; on a tie of position the earlier cue wins.
constexpr std::array<std::string_view, 6> kSelfCorrectionCues = {
    ". no, actually ", ". no actually ", ", no, actually ", ", no actually ", " no, actually ", " no actually "};
constexpr std::array<std::string_view, 8> kCorrectionPrepositions = {" at ",  " to ", " by ",   " on ",
                                                                     " for ", " in ", " with ", " from "};
// Prepositions that are not anchors of the rule above but still open a replacement: said again, the replacement
// runs from their last use; not said before, what it replaces is unclear ("on the table no actually under it").
constexpr std::array<std::string_view, 32> kOtherPrepositions = {
    " about ",  " above ",  " across ",  " after ",  " against ", " along ",  " among ",  " around ",
    " before ", " behind ", " below ",   " beneath ", " beside ", " between ", " beyond ", " during ",
    " inside ", " into ",   " near ",    " of ",     " onto ",   " outside ", " over ",   " past ",
    " since ",  " through ", " toward ", " towards ", " under ", " until ",  " via ",    " within "};
constexpr std::array<std::string_view, 3> kArticles = {" the ", " a ", " an "};
constexpr std::array<std::string_view, 5> kRepeatedWordsKept = {"ever", "very", "never", "again", "really"};
constexpr std::size_t kMaxCorrectedWords = 8;

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view key) {
    for (auto w : table)
        if (w == key) return true;
    return false;
}

bool is_mark(char32_t c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }
bool is_sentence_end(char32_t c) { return c == '!' || c == '.' || c == ':' || c == ';' || c == '?'; }
bool is_quote_or_closing(char32_t c) { return c == '"' || c == '\'' || c == ')' || c == ']' || c == '}'; }

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
}

bool holds_digit(std::string_view word) {
    for (char c : word)
        if (c >= '0' && c <= '9') return true;
    return false;
}

// A filler sound is dropped, but not a measure: "5mm" carries a figure, and "mm" right after a number ("5 mm",
// "thirty five mm") is millimetres.
bool is_measure(std::string_view word, std::string_view before) {
    if (holds_digit(word)) return true;
    if (before.empty() || ascii_lower(trim_to_letters(word)) != "mm") return false;
    std::size_t end = before.size();
    if (!utf8::is_alnum(utf8::prev(before, end))) return false;  // "five. Mm" is a sound after a sentence
    const std::string key = ascii_lower(trim_punctuation(before));
    return is_spoken_figure(key) && key != "o" && key != "oh";
}

std::string drop_fillers(std::string_view text) {
    std::vector<std::string_view> kept;
    std::string_view before;
    for (auto w : split_words(text)) {
        if (!is_filler_word(w) || is_measure(w, before)) kept.push_back(w);
        before = w;
    }
    return join_words(kept);
}

std::string drop_repeats(std::string_view text) {
    std::vector<std::string_view> kept;
    std::string remembered;
    for (auto w : split_words(text)) {
        std::string key = ascii_lower(trim_to_word_chars(w));
        bool has_letter = false;
        for (char c : key) has_letter = has_letter || (c >= 'a' && c <= 'z');
        if (!has_letter) {
            kept.push_back(w);
            remembered.clear();
            continue;
        }
        if (key == remembered && key.size() >= 4 && !is_spoken_figure(key) && !is_symbol_word(key) &&
            !in_table(kRepeatedWordsKept, key))
            continue;
        kept.push_back(w);
        remembered = std::move(key);
    }
    return join_words(kept);
}

// Abbreviations written without inner full stops whose stop is not the end of a sentence. A title's full stop starts
// no sentence either: "Mr. and Mrs. Smith" (names are written as they came, here as everywhere else). Short forms
// that are also words a sentence may end with ("sat", "sun", "wed", "no", "fig") are not here.
constexpr std::array<std::string_view, 65> kAbbreviations = {
    "mr", "mrs", "ms", "mx", "dr", "prof", "vs", "etc", "approx", "cf", "esp", "incl", "dept", "st", "jr", "sr",
    "mt", "inc", "ltd", "co", "corp", "jan", "feb", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec",
    "capt", "cpl", "gen", "gov", "lt", "maj", "pvt", "rev", "sen", "sgt", "ave", "blvd", "hwy", "rd", "mon", "tue",
    "tues", "thu", "thur", "thurs", "fri", "ft", "hrs", "lb", "lbs", "oz", "sq", "yd", "yds", "ch", "pg", "pp",
    "vol"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters of one or two, each followed by a full stop: "p.m.", "e.g.", "U.S.", "Ph.D.", "a.k.a.".
bool is_dotted_abbreviation(std::string_view word) {
    std::size_t segments = 0;
    std::size_t k = 0;
    while (k < word.size()) {
        const std::size_t start = k;
        while (k < word.size() && is_ascii_letter(word[k])) ++k;
        if (k == start || k - start > 2 || k == word.size() || word[k] != '.') return false;
        ++k;
        ++segments;
    }
    return segments >= 2;
}

// Whether the full stop at s[dot], the last character of its word, closes an abbreviation. The word starts after
// the space before it, without any opening bracket or quote.
bool ends_abbreviation(std::string_view s, std::size_t dot) {
    std::size_t start = dot;
    while (start > 0 && s[start - 1] != ' ') --start;
    while (start < dot && !is_ascii_letter(s[start])) ++start;
    const std::string_view word = s.substr(start, dot + 1 - start);
    const std::string bare = ascii_lower(word.substr(0, word.size() - 1));
    // "al" alone is a name; after "et" it is the abbreviation of a citation ("Smith et al. found").
    const bool after_et = start >= 3 && ascii_lower(s.substr(start - 3, 3)) == "et " && (start == 3 || s[start - 4] == ' ');
    if (bare == "al" && after_et) return true;
    return is_dotted_abbreviation(word) || in_table(kAbbreviations, bare);
}

// The words before and after the word holding s[k], in a text of words joined by single spaces; empty at the ends.
std::string_view previous_word(std::string_view s, std::size_t k) {
    std::size_t start = k;
    while (start > 0 && s[start - 1] != ' ') --start;
    if (start == 0) return {};
    const std::size_t end = start - 1;
    std::size_t begin = end;
    while (begin > 0 && s[begin - 1] != ' ') --begin;
    return s.substr(begin, end - begin);
}

std::string_view next_word(std::string_view s, std::size_t k) {
    const std::size_t space = s.find(' ', k);
    if (space == std::string_view::npos) return {};
    const std::size_t begin = space + 1;
    return s.substr(begin, s.find(' ', begin) - begin);
}

// Whether the words beside a lone "i" are letters being spelled with it: a word of one ASCII letter with no mark
// between it and the "i" ("d a i l y."; but not "spell y, i think").
bool beside_spelled_letter(std::string_view s, std::size_t k) {
    const std::string_view before = previous_word(s, k);
    if (before.size() == 1 && is_ascii_letter(before[0])) return true;
    const std::string_view after = next_word(s, k);
    return !after.empty() && is_ascii_letter(after[0]) && trim_punctuation(after).size() == 1 &&
           s[k + 1] == ' ';
}

// Every byte outside ASCII belongs to a character that is neither white space here (the text was rebuilt from
// words joined with spaces) nor an ASCII letter, so the walk can go byte by byte.
void capitalise(std::string& s) {
    bool flag = true;
    const std::size_t n = s.size();
    for (std::size_t k = 0; k < n; ++k) {
        const char c = s[k];
        if (c == 'i') {
            // A full stop between letters joins them into one word ("i.e.", "a.i.").
            const bool word_before =
                k > 0 && (is_word_char(s[k - 1]) || (s[k - 1] == '.' && k > 1 && is_ascii_letter(s[k - 2])));
            const bool word_after =
                k + 1 < n && (is_word_char(s[k + 1]) || (s[k + 1] == '.' && k + 2 < n && is_ascii_letter(s[k + 2])));
            const bool upper_after = k + 1 < n && s[k + 1] >= 'A' && s[k + 1] <= 'Z';
            // A lone "i" among spelled letters ("d a i l y") is a letter, not the pronoun.
            const bool pronoun = !word_before && !word_after && !beside_spelled_letter(s, k);
            if (pronoun || (flag && !upper_after)) s[k] = 'I';
            flag = false;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            if (flag && c >= 'a') s[k] = static_cast<char>(c - ('a' - 'A'));
            flag = false;
        } else if (c == '!' || c == '?') {
            flag = k + 1 == n || s[k + 1] == '\'' || !is_word_char(s[k + 1]);
        } else if (c == '.') {
            // A mark with a letter or digit right after it is inside a word ("p.m.", "example.com", "node.js"),
            // not at the end of a sentence; nor is the stop of an abbreviation ("p.m. tomorrow", "vs. oranges").
            const bool ends_word = k + 1 == n || s[k + 1] == '\'' || !is_word_char(s[k + 1]);
            flag = ends_word && !ends_abbreviation(s, k);
        } else if (c == ' ' || c == '"' || c == '\'' || c == ')' || c == ']' || c == '}') {
            // leaves the flag as it is
        } else {
            flag = false;
        }
    }
}

// The first word of a text, without punctuation, lower-cased.
std::string first_key(std::string_view text) { return ascii_lower(trim_punctuation(text.substr(0, text.find(' ')))); }

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& spaced_words, std::string_view key) {
    for (auto w : spaced_words)
        if (w.substr(1, w.size() - 2) == key) return true;
    return false;
}

// Where the last of the words (each written with a space on either side) starts in text, at its leading space.
template <std::size_t N>
std::size_t last_of(std::string_view text, const std::array<std::string_view, N>& spaced_words) {
    std::size_t last = std::string_view::npos;
    for (auto w : spaced_words) {
        const std::size_t at = text.rfind(w);
        if (at != std::string_view::npos && (last == std::string_view::npos || at > last)) last = at;
    }
    return last;
}

// How much of the text before the cue stays: the corrected words follow it. A replacement that says a preposition
// again ("at the office no actually at the cafe") replaces from its last use on; one that starts with a preposition
// not said before (any preposition, not only the anchors) is left as spoken. Otherwise the words after the last
// anchor are replaced and the anchor stays; without one, a replacement that starts with an article replaces from
// the last article on ("the report no actually the summary").
std::size_t kept_before_correction(std::string_view before, std::string_view after) {
    const std::string lead = first_key(after);
    if (is_one_of(kCorrectionPrepositions, lead) || is_one_of(kOtherPrepositions, lead)) {
        const std::string spaced = " " + lead + " ";
        return before.rfind(spaced);
    }
    if (const std::size_t prep = last_of(before, kCorrectionPrepositions); prep != std::string_view::npos) {
        return before.find(' ', prep + 1);
    }
    if (is_one_of(kArticles, lead)) return last_of(before, kArticles);
    return std::string_view::npos;
}

std::string apply_self_correction(std::string text) {
    const std::string lower = ascii_lower(text);
    std::size_t best = std::string::npos;
    std::size_t cue_len = 0;
    for (auto cue : kSelfCorrectionCues) {
        // A comma after the cue is as good as the space ("no, actually, at the cafe"); what follows the cue is
        // trimmed of both.
        const std::string_view stem = cue.substr(0, cue.size() - 1);
        const std::size_t at = std::min(lower.find(cue), lower.find(std::string(stem) + ", "));
        if (at < best) {
            best = at;
            cue_len = stem.size();
        }
    }
    if (best == std::string::npos) return text;
    const std::string_view whole = text;
    const std::string_view before = trim_trailing_punctuation(whole.substr(0, best));
    const std::string_view after = trim_leading_punctuation(whole.substr(best + cue_len));
    if (after.empty() || split_words(after).size() > kMaxCorrectedWords) return text;
    const std::size_t kept = kept_before_correction(before, after);
    if (kept == std::string_view::npos) return text;
    // The text was trimmed before this step, so only the end of the head can carry white space.
    const std::string_view head = trim_white_space(before.substr(0, kept));
    if (head.empty()) return text;
    std::string rewritten(head);
    rewritten += ' ';
    rewritten += after;
    return tidy_punctuation_spacing(rewritten);
}

std::string final_stop(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (t.empty()) return {};
    std::size_t end = t.size();
    char32_t last = utf8::prev(t, end);
    if (is_sentence_end(last)) return std::string(t);
    if (is_quote_or_closing(last)) {
        while (end > 0) {
            const char32_t c = utf8::prev(t, end);
            if (utf8::is_space(c)) continue;
            if (is_sentence_end(c)) return std::string(t);
            break;
        }
    }
    std::string out(t);
    out += '.';
    return out;
}

template <typename Drop>
std::string_view trim_front(std::string_view s, Drop drop) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t after = begin;
        if (!drop(utf8::next(s, after))) break;
        begin = after;
    }
    return s.substr(begin);
}

bool is_space_or_mark(char32_t c) { return is_mark(c) || utf8::is_space(c); }

}  // namespace

std::string_view trim_trailing_punctuation(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t before = end;
        if (!is_space_or_mark(utf8::prev(text, before))) break;
        end = before;
    }
    return text.substr(0, end);
}

std::string_view trim_leading_punctuation(std::string_view text) { return trim_front(text, is_space_or_mark); }

std::string structured_rules(std::string_view text) {
    std::string s = tidy_punctuation_spacing(drop_fillers(text));
    s = drop_repeats(s);
    capitalise(s);
    s = std::string(trim_white_space(s));
    s = apply_self_correction(std::move(s));
    return final_stop(s);
}

}  // namespace q::formatting
