#pragma once
// A spoken command read by the local language model: one JSON object naming an action and the words it acts
// on, asked for with a schema so the server can only answer in that shape.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "formatting/llm_client.h"

namespace q::voice {

struct Intent {
    std::string action;  // any string; the runner treats an unknown one as "none"
    std::optional<std::string> site;
    std::optional<std::string> query;
    std::optional<std::string> to;
    std::optional<std::string> subject;
    std::optional<std::string> body_instruction;
    std::optional<std::string> app;
    std::optional<std::string> text;
    bool operator==(const Intent&) const = default;
};

json::Value intent_schema();
std::string_view intent_prompt();

// The request for one command: the model named by the environment, the schema, the prompt and the command text
// as the user message, unchanged.
formatting::ChatCompletionRequest intent_request(std::string_view command);

// Reads an answer: trimmed of white space, then exactly one JSON object (or an array of the eight values in
// field order). A failure is "intent parse: " with what was wrong.
Result<Intent> read_intent(std::string_view answer);

// Asks the quality endpoint within 20 s. A request failure gives the client's error text unchanged.
Result<Intent> parse_intent(std::string_view command);

}  // namespace q::voice
