#pragma once
// The text that is pasted for one dictation: unchanged (raw), cleaned by rules (light), cleaned by rules and, when
// a cue suggests the rules are not enough, by a short language-model pass (structured), or rewritten for an
// activity such as an email (activity). Formatting never fails: every language-model failure is logged and the
// rule-based text is used instead.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formatting/llm_client.h"

namespace q::formatting {

enum class PolishKind { raw, light, structured, activity };

struct PolishMode {
    PolishKind kind = PolishKind::raw;
    std::string activity;  // the built-in profile's name ("email", "notes", ...) when kind is activity
    bool operator==(const PolishMode&) const = default;
};

// The language-model steps. By default they are the local language-model client's (structured_llm_pass and
// compose by profile name); tests install scripted ones. A pass left unset behaves as a failed request, so the
// rule-based text is used.
struct LanguageModelPasses {
    // Sends the structured clean-up request for the disfluency output on the fast server and gives the model's
    // reply as it came, or the error text.
    Result<std::string> (*structured)(std::string_view cleaned) = nullptr;
    // Rewrites the disfluency output for the named activity profile; gives the composed text or the error text.
    Result<std::string> (*compose)(std::string_view cleaned, std::string_view activity) = nullptr;
};
void install_language_model_passes(LanguageModelPasses passes);

std::string format_dictation(std::string_view text, const PolishMode& mode);

// Whether the structured pass runs for this disfluency output D and rules output R, by the list and
// self-correction cues and QUILLOMAT_STRUCTURED_POLICY.
bool structured_pass_wanted(std::string_view cleaned, std::string_view rules);

// The reply of the structured pass with fences, a leading label and wrapping quotes removed, or the error
// "local LLM formatter returned unusable text" when nothing usable is left or it is far longer than the input.
Result<std::string> check_structured_reply(std::string_view reply, std::string_view cleaned);

// The structured pass's request for the disfluency output: the cleaner prompt (or the detailed one that
// QUILLOMAT_FORMATTER_PROMPT asks for), QUILLOMAT_LLM_MODEL and QUILLOMAT_LLM_MAX_TOKENS; no cache_prompt.
ChatCompletionRequest build_structured_request(std::string_view cleaned);
// QUILLOMAT_LLM_TIMEOUT_MS: 350 ms by default, held to 100..10000 ms.
std::chrono::milliseconds structured_time_limit();
// The real structured pass: the request above on the fast server within its time limit.
Result<std::string> structured_llm_pass(std::string_view cleaned);
// The real compose pass: compose with the built-in profile of that exact name.
Result<std::string> compose_llm_pass(std::string_view cleaned, std::string_view activity);

// The mode a style word of the front end names: raw; light or verbatim; structured or auto; else an activity
// name or alias. Nothing for a word that names none.
std::optional<PolishMode> polish_mode_for_style(std::string_view style);

// A restyle's result: the text for the clipboard and, when the chosen style's language-model pass failed and the
// rule-based clean-up stands in for it, that pass's failure, so the user learns the style was not applied.
struct Restyled {
    std::string text;
    std::optional<std::string> fallback_reason;
};

// The front end's "reformat_text" command: the stored raw transcript formatted in the chosen style, or
// "unknown style: {}" with the style exactly as it arrived.
Result<Restyled> restyle_text(std::string_view raw, std::string_view activity);
// The same, text only.
Result<std::string> reformat_text(std::string_view raw, std::string_view activity);

}  // namespace q::formatting
