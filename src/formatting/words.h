#pragma once
// Word-level helpers shared by the clean-up rules, the correction risk check and the learning miners. The trims
// return sub-ranges of their input and only ever look at the two ends: inner characters of any class remain.
#include <string>
#include <string_view>
#include <vector>

namespace q::formatting {

// Without the characters at both ends that are not Unicode alphanumeric ("(Hello!)" -> "Hello").
std::string_view trim_punctuation(std::string_view word);
// Without the characters at both ends that are not an ASCII letter, digit or the ASCII apostrophe.
std::string_view trim_to_word_chars(std::string_view word);
// Without the characters at both ends that are not ASCII letters ("3rd" -> "rd").
std::string_view trim_to_letters(std::string_view word);

// Unicode White_Space handling over sub-ranges of the input.
std::string_view trim_white_space(std::string_view s);
std::string_view leading_white_space(std::string_view s);
std::vector<std::string_view> split_words(std::string_view s);
std::string join_words(const std::vector<std::string_view>& words);

// The comparison key of a word: only A to Z are folded.
std::string ascii_lower(std::string_view s);
void ascii_lower_in_place(std::string& s);

}  // namespace q::formatting
