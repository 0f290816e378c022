#pragma once
// The personal example cache: a few of the user's own reviewed dictations (what the recogniser heard, and the
// text the user accepted or wrote instead) for the formatter's compose request. Rebuilding reads the whole log,
// so it happens off the compose path; a compose request only copies a couple of pairs under a short lock.
#include <cstddef>
#include <string_view>
#include <vector>

#include "formatting/compose.h"

namespace q::learning {

inline constexpr std::size_t kCachedExamples = 6;
inline constexpr std::size_t kExampleMinRawWords = 4;
inline constexpr std::size_t kExampleMinTargetChars = 20;

// The pairs the cache would hold for this log text, newest dictation first, at most kCachedExamples.
std::vector<formatting::FormatterExample> select_formatter_examples(std::string_view log_text);

// Rebuilds the cache from the log; a missing data folder or log leaves it empty. It does not look at the
// personalised-formatting switch: its callers do.
void refresh_formatter_examples();

// Copies of the first `count` cached pairs; none while personalised formatting is off or before the first
// refresh of the process.
std::vector<formatting::FormatterExample> formatter_examples(std::size_t count);

// Back to "never refreshed", for tests that need a fresh process state.
void reset_formatter_examples_for_tests();

}  // namespace q::learning
