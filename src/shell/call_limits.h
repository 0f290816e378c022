#pragma once
// How much one page call may carry. Each limit sits far above anything a person types or the views send, so
// only a broken or hostile page meets one; what is over a limit is refused whole, never cut and stored.
// Texts are counted in characters (code points), lists in elements.
#include <cstddef>
#include <string>
#include <string_view>

namespace q::shell::limits {

// A call as a whole: the JSON text of its arguments, in bytes, and how deeply they may nest.
inline constexpr std::size_t kArgumentBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kArgumentDepth = 64;
// A command or plug-in command name; the longest real one has under 50 characters.
inline constexpr std::size_t kCommandNameChars = 128;

// Texts a command takes. A dictation's text is a label's fix or a restyle's input; a program name is a file
// name; a language tag is as long as BCP 47 ever needs.
inline constexpr std::size_t kIdChars = 128;   // model, meeting and sample ids
inline constexpr std::size_t kWordChars = 64;  // a verdict or a command key
inline constexpr std::size_t kLanguageChars = 35;
inline constexpr std::size_t kActivityChars = 64;
inline constexpr std::size_t kDictationChars = 100'000;
inline constexpr std::size_t kTermChars = 100;  // one vocabulary term
inline constexpr std::size_t kTerms = 2'000;
inline constexpr std::size_t kProgramChars = 255;
inline constexpr std::size_t kAppRules = 500;
inline constexpr std::size_t kCorrectionChars = 500;  // either side of a correction pair
inline constexpr std::size_t kCorrectionPairs = 2'000;

// The shell's own commands.
inline constexpr std::size_t kEventNameChars = 128;
inline constexpr std::size_t kSubscriptionsPerWindow = 1'024;
inline constexpr std::size_t kEventPayloadBytes = 1024 * 1024;  // what a page may send to the other window
inline constexpr std::size_t kUrlChars = 8'192;
inline constexpr std::size_t kPathBytes = 4'096;  // PATH_MAX

// Whether UTF-8 `text` has more than `max_chars` characters; reads no further than it must.
bool over(std::string_view text, std::size_t max_chars);

// The reason for refusing such a text: the limit and a short quote of its start.
std::string too_long(std::string_view text, std::size_t max_chars);

}  // namespace q::shell::limits
