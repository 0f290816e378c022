/*
 * Judges whether rewriting a phrase everywhere would hit ordinary words. The phrase is split into
 * words, each is tested by its shape first and then against a set of common words, and the first
 * risky word decides. The set is built once from a list linked into the program, by the same
 * loader that callers can use on their own text.
 */
#include "formatting/risk.h"

#include "core/text.h"
#include "formatting/utf8_walk.h"
#include "formatting/words.h"

// These two symbols mark the first byte of the embedded list and the byte after its last one. The
// list has no terminating zero to rely on, so its length is their difference.
extern "C" const unsigned char quillomat_word_list[];
extern "C" const unsigned char quillomat_word_list_end[];

namespace q::formatting {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Parsed on first use only, so start-up does not pay for the list.
const std::unordered_set<std::string>& common_words() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> set;
        const auto* begin = reinterpret_cast<const char*>(quillomat_word_list);
        const auto* end = reinterpret_cast<const char*>(quillomat_word_list_end);
        load_word_list(std::string_view(begin, static_cast<std::size_t>(end - begin)), set);
        return set;
    }();
    return words;
}

std::optional<std::string> classify_word(std::string_view raw) {
    const std::string_view word = trim_punctuation(raw);
    if (word.empty()) return std::nullopt;
    // File names, paths, addresses and identifiers are never ordinary words.
    if (word.find_first_of("./\\_") != std::string_view::npos) return std::nullopt;

    bool all_letters = true;
    bool inner_capital = false;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < word.size();) {
        const char32_t c = utf8::next(word, i);
        if (utf8::is_ascii_digit(c)) return std::nullopt;
        // The first character is left out, so "The" is still looked up as a word while "PhD" and
        // "USB" pass as names.
        if (chars > 0 && c >= 'A' && c <= 'Z') inner_capital = true;
        if (!utf8::is_ascii_letter(c) && (c < 0x80 || !q::text::is_alphabetic(c))) all_letters = false;
        ++chars;
    }
    if (inner_capital) return std::nullopt;
    // Counts characters, not bytes: "\xC3\xA9t" is three bytes but two letters, so it is too
    // short. "x-y" is not all letters and goes on to the list.
    if (all_letters && chars < 3) return std::string(kRiskTooShort);
    if (common_words().contains(ascii_lower(word))) return std::string(kRiskCommonWord);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> classify_correction(std::string_view from) {
    const std::string_view phrase = trim_white_space(from);
    if (phrase.empty()) return std::string(kRiskEmpty);
    for (std::string_view word : split_words(phrase)) {
        if (auto reason = classify_word(word)) return reason;
    }
    return std::nullopt;
}

void init_word_frequencies() { (void)common_words(); }

void load_word_list(std::string_view text, std::unordered_set<std::string>& words) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
        const std::string_view rest = leading_white_space(line);
        line.remove_prefix(rest.size());
        if (line.empty()) continue;
        std::size_t end = 0;
        while (end < line.size()) {
            // Decodes ahead with a second index, so a white-space character of several bytes is
            // left out of the field as a whole.
            std::size_t after = end;
            if (utf8::is_space(utf8::next(line, after))) break;
            end = after;
        }
        words.insert(ascii_lower(line.substr(0, end)));
    }
}

}  // namespace q::formatting
