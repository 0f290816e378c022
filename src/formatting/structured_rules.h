#pragma once
// Written prose from a cleaned transcript without a language model: fillers dropped, punctuation spacing fixed,
// a word said twice in a row dropped, sentences and the pronoun I capitalised, one spoken self-correction
// ("no actually ...") applied, and a final full stop. The result is always a single line. Pure, no failure.
#include <string>
#include <string_view>

namespace q::formatting {

std::string structured_rules(std::string_view text);

// Without the trailing (leading) characters that are white space or one of ! , . : ; ? (a sub-range).
std::string_view trim_trailing_punctuation(std::string_view text);
std::string_view trim_leading_punctuation(std::string_view text);

}  // namespace q::formatting
