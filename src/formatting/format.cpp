#include "formatting/format.h"

#include <array>
#include <atomic>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "formatting/disfluency.h"
#include "formatting/entities.h"
#include "formatting/structured_rules.h"
#include "formatting/utf8_walk.h"
#include "formatting/words.h"

namespace q::formatting {

namespace {

constexpr std::array<std::string_view, 7> kListCues = {"number one",    "bullet point",  "first item",
                                                       "second item",   "one apples two", "one apple two",
                                                       "one, apples, two"};
constexpr std::array<std::string_view, 6> kCorrectionCues = {" actually ",   " i mean ", " instead ",
                                                             " rather ",     " correction ", " sorry "};
constexpr std::array<std::string_view, 4> kReplyLabels = {"formatted text:", "corrected transcript:",
                                                          "corrected text:", "output:"};
constexpr std::string_view kUnusableReply = "local LLM formatter returned unusable text";
// Said when no language-model client has been installed: the pass fails like an unreachable server.
constexpr std::string_view kNoLanguageModel = "no local language model";

std::atomic<Result<std::string> (*)(std::string_view)> g_structured{nullptr};
std::atomic<Result<std::string> (*)(std::string_view, std::string_view)> g_compose{nullptr};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& cues) {
    for (auto c : cues)
        if (text.find(c) != std::string_view::npos) return true;
    return false;
}

bool always_policy() {
    const auto value = q::env::raw("QUILLOMAT_STRUCTURED_POLICY");
    if (!value || !q::text::is_valid_utf8(*value)) return false;
    const std::string policy = ascii_lower(trim_white_space(*value));
    return policy == "aggressive" || policy == "always" || policy == "all";
}

bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t k = 0; k < lower_prefix.size(); ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower_prefix[k]) return false;
    }
    return true;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) utf8::next(s, i);
    return n;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (utf8::next(s, i) == utf8::kReplacement && !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

std::string light(std::string_view cleaned) { return normalize_entities(structured_rules(cleaned)); }

std::string structured(std::string_view text) {
    const std::string cleaned = remove_disfluencies_by_line(text);
    const std::string rules = structured_rules(cleaned);
    if (!structured_pass_wanted(cleaned, rules)) return normalize_entities(rules);
    if (trim_white_space(rules).empty()) return normalize_entities(rules);
    if (trim_white_space(cleaned).empty()) return normalize_entities("");

    const auto pass = g_structured.load();
    const Result<std::string> reply = pass ? pass(cleaned) : q::fail(std::string(kNoLanguageModel));
    const Result<std::string> accepted = reply ? check_structured_reply(*reply, cleaned) : reply;
    if (!accepted) {
        q::log::error("structured formatter failed ({}); falling back to light", accepted.error());
        return normalize_entities(rules);
    }
    return normalize_entities(*accepted);
}

std::string activity(std::string_view text, std::string_view profile) {
    const std::string cleaned = remove_disfluencies_by_line(text);
    if (trim_white_space(cleaned).empty()) return normalize_entities("");
    const auto compose = g_compose.load();
    const Result<std::string> composed = compose ? compose(cleaned, profile) : q::fail(std::string(kNoLanguageModel));
    if (!composed) {
        q::log::error("compose ({}) failed ({}); falling back to light", profile, composed.error());
        return light(cleaned);
    }
    return normalize_entities(*composed);
}

}  // namespace

void install_language_model_passes(LanguageModelPasses passes) {
    g_structured.store(passes.structured);
    g_compose.store(passes.compose);
}

bool structured_pass_wanted(std::string_view cleaned, std::string_view rules) {
    if (always_policy()) return true;
    const std::string d = ascii_lower(cleaned);
    if (contains_any(d, kListCues)) return true;
    // A self-correction that the rules already resolved leaves no cue in their output and needs no model.
    return contains_any(d, kCorrectionCues) && contains_any(ascii_lower(rules), kCorrectionCues);
}

Result<std::string> check_structured_reply(std::string_view reply, std::string_view cleaned) {
    std::string_view t = trim_white_space(reply);
    if (t.empty()) return q::fail(std::string(kUnusableReply));
    if (t.starts_with("```")) {
        while (t.starts_with('`')) t.remove_prefix(1);
        const std::size_t lf = t.find('\n');
        if (lf != std::string_view::npos) t.remove_prefix(lf + 1);  // the language tag line, possibly empty
        t = trim_white_space(t);
        while (t.ends_with('`')) t.remove_suffix(1);
        t = trim_white_space(t);
        if (t.empty()) return q::fail(std::string(kUnusableReply));
    }
    for (auto label : kReplyLabels) {
        if (starts_with_ascii_ci(t, label)) {
            t = trim_white_space(t.substr(label.size()));
            if (t.empty()) return q::fail(std::string(kUnusableReply));
            break;
        }
    }
    if (t.size() >= 2 && t.find('\n') == std::string_view::npos &&
        ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
        t = trim_white_space(t.substr(1, t.size() - 2));
        if (t.empty()) return q::fail(std::string(kUnusableReply));
    }
    if (char_count(t) > 4 * char_count(trim_white_space(cleaned)) + 200) return q::fail(std::string(kUnusableReply));
    return std::string(t);
}

std::string format_dictation(std::string_view text, const PolishMode& mode) {
    if (mode.kind == PolishKind::raw) return std::string(text);
    // The rules copy words through as they came; a broken sequence from the recogniser must not reach the paste.
    std::string repaired;
    if (!valid_utf8(text)) {
        repaired = q::text::sanitize_utf8(text);
        text = repaired;
    }
    switch (mode.kind) {
        case PolishKind::light: return light(remove_disfluencies_by_line(text));
        case PolishKind::structured: return structured(text);
        case PolishKind::activity: return activity(text, mode.activity);
        case PolishKind::raw: break;
    }
    return std::string(text);
}

}  // namespace q::formatting
