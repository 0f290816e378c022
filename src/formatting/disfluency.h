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

// A key that stands for one spoken digit ("0".."9" runs, "zero".."nine"). Repeats of these are a phone number or
// a code being read out, never a stutter, so no clean-up rule collapses them.
bool is_spoken_digits(std::string_view key);

}  // namespace q::formatting
