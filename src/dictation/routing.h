#pragma once
// How much polish a dictation gets: the user's verbatim switch, per-program rules, the QUILLOMAT_POLISH_MODE
// override, the default activity, and the built-in lists (terminals and editors get the words as spoken, mail
// gets an e-mail), then the trailing space that lets the next dictation follow on.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formatting/format.h"

namespace q::dictation {

using formatting::PolishMode;

// "raw", "light", "structured"/"llm", or an activity name, after trimming and ASCII lower-casing.
std::optional<PolishMode> parse_polish_mode(std::string_view text);

// The mode for one dictation, from the foreground program's file name and window title read at the release.
PolishMode resolve_activity(const std::optional<std::string>& program,
                            const std::optional<std::string>& title);

// One space after a non-raw, non-empty text that does not already end in white space.
std::string with_trailing_space(std::string_view formatted, const PolishMode& mode);

// The built-in tables (lower case): programs that get the transcript as spoken, mail programs, and the title
// words that mark a mail window.
std::span<const std::string_view> raw_programs();
std::span<const std::string_view> mail_programs();
std::span<const std::string_view> mail_title_words();

}  // namespace q::dictation
