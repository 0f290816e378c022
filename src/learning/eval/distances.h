#pragma once
// The text measures of learning: how alike two short texts are character by character, how many word edits
// separate a text from what the user expected, the word tokens the correction miner aligns, and the function
// words that no mined correction or vocabulary term may involve. Pure computation: no state, no failure.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace q::learning {

// 1 - d / m over Unicode scalar values of the fully lower-cased texts, d the Levenshtein distance and m the
// longer length, in single precision; 0 when both are empty.
float text_similarity(std::string_view a, std::string_view b);

// Levenshtein distance between the white-space separated words of a and b, words equal when they are equal
// ignoring ASCII case. Punctuation stays part of a word.
std::size_t word_edit_distance(std::string_view a, std::string_view b);

// The white-space separated pieces with non-alphanumeric characters trimmed from both ends; empty pieces
// dropped.
std::vector<std::string> tokenize_words(std::string_view text);

inline constexpr std::array<std::string_view, 68> STOPWORDS = {
    "the",    "there", "this",    "that",  "these", "those", "it",     "its", "yes",  "no",
    "not",    "what",  "when",    "where", "who",   "why",   "how",    "hey", "hi",   "hello",
    "thanks", "thank", "regards", "warm",  "best",  "dear",  "and",    "but", "so",   "or",
    "if",     "as",    "at",      "in",    "on",    "of",    "to",     "for", "a",    "an",
    "i",      "we",    "you",     "they",  "he",    "she",   "let",    "any", "some", "my",
    "our",    "your",  "please",  "just",  "also",  "well",  "okay",   "ok",  "here", "now",
    "then",   "from",  "with",    "about", "would", "could", "should", "will"};

// Equal ignoring ASCII case to one of STOPWORDS.
bool is_stopword(std::string_view word);

// Same byte length and equal once A-Z are folded to a-z; every other byte must be identical.
bool ascii_iequal(std::string_view a, std::string_view b);

// Unicode letter-case properties of one character (Uppercase, Lowercase).
bool is_upper_case(char32_t c);
bool is_lower_case(char32_t c);

}  // namespace q::learning
