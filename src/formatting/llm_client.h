#pragma once
// The one way this program talks to its local llama-server: the chat-completion request every caller sends,
// the published pair of endpoint URLs (fast and quality), one blocking POST with a time limit, and the checks
// callers run on an answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace q::formatting {

inline constexpr std::string_view kDefaultLlmModel = "Qwen/Qwen2.5-0.5B-Instruct-GGUF:Q4_K_M";
// Asked of the server behind an endpoint's socket.
inline constexpr std::string_view kChatPath = "/v1/chat/completions";

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
};

// Serialised with its keys in this order, an unset key left out: model, temperature, max_tokens,
// cache_prompt, json_schema, messages.
struct ChatCompletionRequest {
    std::string model;
    std::uint64_t max_tokens = 0;
    std::optional<bool> cache_prompt;
    std::optional<json::Value> json_schema;
    std::vector<ChatMessage> messages;
};

json::Value to_json(const ChatCompletionRequest& request);
// Compact UTF-8 text, "temperature" written as 0.0.
std::string serialize_request(const ChatCompletionRequest& request);

// QUILLOMAT_LLM_MODEL when set and valid UTF-8 (unchanged, also when empty), else the default model.
std::string llm_model();

// The Unix sockets of this run's fast and quality servers (the same socket when one server serves both).
// Empty until the servers are published: no request leaves before this run's own server is there.
struct LlmEndpoints {
    std::string fast;
    std::string quality;
};
// Both sockets replaced together.
void set_llm_endpoints(std::string fast, std::string quality);
LlmEndpoints llm_endpoints();

// The key the local servers of this run answer to, sent with every request ("Authorization: Bearer …");
// empty: no key is sent. Never logged.
void set_llm_api_key(std::string key);

// POSTs the request to the quality server (use_quality) or the fast server over its socket and gives the
// answer's text as sent, or the error. The limit covers the whole exchange. Before any socket is published it
// fails at once, and nothing but an absolute socket path is ever contacted.
Result<std::string> call_local_llm(const ChatCompletionRequest& request, std::chrono::milliseconds limit,
                                   bool use_quality);

// The answer without a code fence, a leading "Subject:" line and surrounding white space; nothing when no
// text is left.
std::optional<std::string> clean_llm_output(std::string_view text);

// Whether a summary answer repeats pieces of the summary prompts.
bool echoes_prompt(std::string_view text);

// "404 Not Found": the code and its standard reason phrase.
std::string status_line(long status);

}  // namespace q::formatting
