/*
 * Cuts words and white space out of UTF-8 text by walking whole code points, so a multi-byte
 * character is never split. The trims differ only in the test they hand to trim_ends. The
 * functions returning views point into the caller's text, which must outlive them; join_words and
 * ascii_lower build new strings.
 */
#include "formatting/words.h"

#include "formatting/utf8_walk.h"

namespace q::formatting {

namespace {

// Moves inward from each end until keep accepts a code point. For "(uh)" and letters, begin stops
// at 1 and end at 3, giving "uh". If nothing is accepted, begin reaches the size, the second loop
// does not run and the result is empty.
template <typename Keep>
std::string_view trim_ends(std::string_view word, Keep keep) {
    std::size_t begin = 0;
    while (begin < word.size()) {
        std::size_t after = begin;
        if (keep(utf8::next(word, after))) break;
        begin = after;
    }
    std::size_t end = word.size();
    while (end > begin) {
        std::size_t before = end;
        if (keep(utf8::prev(word, before))) break;
        end = before;
    }
    return word.substr(begin, end - begin);
}

}  // namespace

std::string_view trim_punctuation(std::string_view word) { return trim_ends(word, utf8::is_alnum); }

std::string_view trim_to_word_chars(std::string_view word) {
    return trim_ends(word, [](char32_t c) { return utf8::is_ascii_letter(c) || utf8::is_ascii_digit(c) || c == '\''; });
}

std::string_view trim_to_letters(std::string_view word) { return trim_ends(word, utf8::is_ascii_letter); }

std::string_view trim_white_space(std::string_view s) { return trim_ends(s, [](char32_t c) { return !utf8::is_space(c); }); }

std::string_view leading_white_space(std::string_view s) {
    std::size_t end = 0;
    while (end < s.size()) {
        std::size_t after = end;
        if (!utf8::is_space(utf8::next(s, after))) break;
        end = after;
    }
    return s.substr(0, end);
}

// A start of npos means that no word is open. For "ab c" the space at 2 closes bytes 0 to 2, and 3
// opens the next word.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        // next moves i past the code point, so its first byte is saved here; otherwise a word
        // would take in the bytes of the space that ends it.
        const std::size_t at = i;
        const bool space = utf8::is_space(utf8::next(s, i));
        if (space && start != std::string_view::npos) {
            words.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    // The last word has no space after it to close it.
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

std::string join_words(const std::vector<std::string_view>& words) {
    // Starts with one byte per word for the separators, one more than needed.
    std::size_t size = words.size();
    for (auto w : words) size += w.size();
    std::string out;
    out.reserve(size);
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) out += ' ';
        out += words[k];
    }
    return out;
}

// Bytes of multi-byte characters lie outside A to Z, so length and encoding stay as they were.
void ascii_lower_in_place(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    ascii_lower_in_place(out);
    return out;
}

}  // namespace q::formatting
