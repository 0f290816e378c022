#pragma once
// A meeting's summary from its transcript, on the quality language-model endpoint: long transcripts are cut
// into 500-word slices and condensed into minutes (at most four rounds), then one request writes the summary
// with its "Summary" and "Action items" sections.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace q::formatting {

extern const char* const kMeetingMapPrompt;
extern const char* const kMeetingReducePrompt;

// Called after each condensing request with the fraction done in its round, and with 1.0 at the end.
using SummaryProgress = std::function<void(float progress)>;

// Blocks for all its requests; the first failing request ends it with that request's error.
Result<std::string> summarize_meeting(std::string_view transcript, const SummaryProgress& progress);

// Groups of 500 words joined with single spaces; nothing when the text has no word.
std::vector<std::string> slice_transcript(std::string_view text);

// One request with the system prompt and the text; the cleaned reply.
Result<std::string> run_summary_pass(std::string_view system_prompt, std::string_view text,
                                     std::uint64_t max_tokens);

// QUILLOMAT_MEETING_TIMEOUT_MS within [5000, 600000]; 120 s when unset or not a plain number.
std::chrono::milliseconds meeting_summary_time_limit();

}  // namespace q::formatting
