#pragma once
// Unicode helpers over ICU. Text is UTF-8 std::string; invalid sequences are read as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace q::text {

// Code-point properties.
bool is_white_space(char32_t c);  // Unicode White_Space
bool is_alphabetic(char32_t c);   // Unicode Alphabetic
bool is_numeric(char32_t c);      // General category Nd, Nl or No
bool is_alphanumeric(char32_t c);

// Decoding and encoding.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view s);
std::size_t valid_utf8_prefix(std::string_view s);  // bytes before the first invalid sequence
std::string sanitize_utf8(std::string_view s);  // invalid sequences become U+FFFD

// Case mappings of whole strings (full mappings: they may lengthen the text, e.g. "ß" -> "SS").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// Per character, as the full mapping of that one character (may give several characters).
std::u32string lower_char(char32_t c);
std::u32string upper_char(char32_t c);

// Trimming of Unicode White_Space at both ends, and ASCII-only helpers.
std::string_view trim(std::string_view s);
std::string_view trim_ascii(std::string_view s);
std::string ascii_lower(std::string_view s);

// Number of code points.
std::size_t length(std::string_view s);

// Splits on runs of Unicode White_Space; no empty pieces.
std::vector<std::string> split_white_space(std::string_view s);

}  // namespace q::text
