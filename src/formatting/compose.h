#pragma once
// Compose: one dictation rewritten by the local language model for an activity profile, with the profile's
// examples, the user's own corrected examples and vocabulary ahead of the dictation so the server's prompt
// cache can serve the long fixed beginning; and the warm-up that fills those caches once the servers are up.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "formatting/llm_client.h"
#include "formatting/profiles.h"

namespace q::formatting {

extern const std::string_view kComposePreamble;

// A pair the user corrected: what the recogniser heard and what the user wanted written.
struct FormatterExample {
    std::string raw;
    std::string target;
};
// The learning subsystem's example cache, asked for at most n pairs, newest first. It returns none while
// personalised formatting is off. Until a source is installed there are no personal examples.
using FormatterExamplesSource = std::function<std::vector<FormatterExample>(std::size_t n)>;
void set_formatter_examples_source(FormatterExamplesSource source);
std::vector<FormatterExample> formatter_examples(std::size_t n);

// "Known names and terms: A, B. ..." for the vocabulary terms.
std::string vocabulary_line(const std::vector<std::string>& terms);

// QUILLOMAT_COMPOSE_MAX_TOKENS (512, held to 64..1024) and QUILLOMAT_COMPOSE_TIMEOUT_MS (15000, 1000..60000).
std::uint64_t compose_max_tokens();
std::chrono::milliseconds compose_time_limit();

ChatCompletionRequest build_chat_request(std::string_view text, std::string_view model, const ActivityProfile& profile);

// The profile's rewrite of the text, or the client's error, or "compose returned unusable text".
Result<std::string> compose(std::string_view text, const ActivityProfile& profile);

// Sends one throw-away compose per server (the chosen profile, else "email" and "notes"); logs only.
void warm_compose();

}  // namespace q::formatting
