#pragma once
// Word-level clean-up of a raw transcript: words and short phrases said twice, a hesitation at the start of a
// line, filler sounds and the spacing the recogniser puts around punctuation. Pure functions, no failure.
#include <string>
#include <string_view>

namespace q::formatting {

// One line: repeated words and phrases (up to three words) collapsed, a leading hesitation word dropped, words
// joined with single spaces after the line's leading white space.
std::string remove_disfluencies(std::string_view line);
// Every LF-separated line through remove_disfluencies; the number of lines never changes.
std::string remove_disfluencies_by_line(std::string_view text);

// "um", "uh", "mm", "erm", "hmm", "mhm", ignoring punctuation and digits around the letters.
bool is_filler_word(std::string_view word);

// Single spaces between words, none before ! , . : ; ? and one after them unless a mark, a closing bracket or a
// straight quote follows; trimmed.
std::string tidy_punctuation_spacing(std::string_view text);

// A key that is part of a number or a code as it is read out: a word holding an ASCII digit ("555", "21st",
// "10:30"), a unit, teen or tens word ("one", "twelve", "twenty"), "hundred", "thousand", "million", "billion",
// "oh" or "o". Repeats of these are a number being read ("twenty twenty", "one o o seven"), never a stutter, so no
// clean-up rule collapses them.
bool is_spoken_figure(std::string_view key);
// A key of exactly one letter or digit: a letter being spelled ("w w w", "B B C", "a n n").
bool is_single_character(std::string_view key);
// A key that names a symbol as it is read out in an address, a path or code ("slash", "dot", "underscore").
// Saying one twice means two symbols ("colon slash slash", "dot dot dot"), so no clean-up rule collapses them.
bool is_symbol_word(std::string_view key);

}  // namespace q::formatting
