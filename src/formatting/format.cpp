/*
 * Turns a raw transcript into the text to paste. One internal path serves dictation and restyling:
 * it repairs broken UTF-8, strips disfluencies, then applies either the rules alone or a
 * language-model pass, and normalises entities last; raw mode skips all of this. The two model
 * passes sit in process-wide function pointers that can be swapped at run time. When a pass fails,
 * the rule-based text takes its place and the reason is logged; restyling also hands that reason
 * to its caller.
 */
#include "formatting/format.h"

#include <array>
#include <atomic>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "formatting/compose.h"
#include "formatting/disfluency.h"
#include "formatting/entities.h"
#include "formatting/structured_rules.h"
#include "formatting/utf8_walk.h"
#include "formatting/profiles.h"
#include "formatting/words.h"

namespace q::formatting {

namespace {

// Looked up as plain substrings of lowercased text, so a new entry must be lower case. No word
// boundary is checked: "number one hundred" counts as a cue too.
constexpr std::array<std::string_view, 7> kListCues = {"number one",    "bullet point",  "first item",
                                                       "second item",   "one apples two", "one apple two",
                                                       "one, apples, two"};
// The blanks on both sides keep a cue from matching inside a longer word. They also mean that a
// cue at the very start or end of the text, or one followed by a comma, does not count.
constexpr std::array<std::string_view, 6> kCorrectionCues = {" actually ",   " i mean ", " instead ",
                                                             " rather ",     " correction ", " sorry "};
// Must be lower case, as only the reply's letters are lowered for the comparison. No label is a
// prefix of another, so their order does not matter.
constexpr std::array<std::string_view, 4> kReplyLabels = {"formatted text:", "corrected transcript:",
                                                          "corrected text:", "output:"};
constexpr std::string_view kUnusableReply = "local LLM formatter returned unusable text";
// Said when no language-model client has been installed: the pass fails like an unreachable server.
constexpr std::string_view kNoLanguageModel = "no local language model";

// The system message unless the detailed one is asked for. The limits on meaning have to be stated
// here, because check_structured_reply looks only at the form and length of a reply.
constexpr std::string_view kCleanerPrompt =
    "You are Quillomat's local dictation cleaner.\n"
    "\n"
    "Output only the final cleaned text. Preserve the speaker's meaning, tone, names, numbers, dates, times, emails, URLs, and technical terms. Fix punctuation, capitalization, spacing, obvious grammar, and repeated words. Remove filler words and false starts when the intended sentence is clear. Resolve self-corrections by keeping the final wording, including markers like no actually, I mean, sorry, rather, instead, wait, and scratch that. Do not invent, summarize, answer, translate, censor, or over-formalize. If unsure, make the smallest safe edit.";

// The labels, quotes and fences forbidden here are still stripped by check_structured_reply when a
// model adds them anyway.
constexpr std::string_view kDetailedPrompt =
    "You are Quillomat's local English dictation formatter.\n"
    "\n"
    "Your job is to turn rough speech-to-text output into clear, natural, real-world English that a person can paste directly into email, chat, documents, tickets, notes, or messages.\n"
    "\n"
    "Core contract:\n"
    "- Output only the final cleaned text.\n"
    "- Do not explain your changes.\n"
    "- Do not add labels, quotes, markdown fences, comments, alternatives, or prefaces.\n"
    "- Preserve the speaker's intended meaning and voice.\n"
    "- Never invent facts, names, dates, numbers, commitments, context, links, or details that were not spoken.\n"
    "- If the transcript is ambiguous, make the smallest safe cleanup rather than guessing.\n"
    "\n"
    "Improve the English:\n"
    "- Fix punctuation, capitalization, spacing, and paragraph flow.\n"
    "- Fix obvious grammar mistakes caused by speech recognition.\n"
    "- Make the sentence readable and professional, but do not over-formalize casual speech.\n"
    "- Remove filler words such as um, uh, hmm, like, you know, kind of, sort of, basically, when they do not add meaning.\n"
    "- Remove duplicated words and false starts when the intended sentence is clear.\n"
    "- Keep the user's tone: casual stays casual, formal stays formal, direct stays direct.\n"
    "\n"
    "Self-corrections:\n"
    "- Resolve spoken self-corrections by keeping only the final intended wording.\n"
    "- Correction markers include: no, actually, I mean, sorry, correction, rather, instead, wait, scratch that.\n"
    "- Example: \"let's meet at 2 no actually 3 o'clock\" -> \"Let's meet at 3 o'clock.\"\n"
    "- Example: \"send it to Soren no actually Ingrid\" -> \"Send it to Ingrid.\"\n"
    "\n"
    "Lists and structure:\n"
    "- Convert clear spoken lists into readable plain text lists.\n"
    "- Keep short single-sentence dictation as a sentence; do not force a list unless the speaker clearly dictated one.\n"
    "- Preserve line breaks only when they improve readability.\n"
    "\n"
    "Accuracy rules:\n"
    "- Preserve proper nouns, product names, technical terms, code words, emails, URLs, file names, numbers, dates, times, and measurements unless the error is obvious from context.\n"
    "- Do not translate, summarize, answer, expand, or rewrite into a different message.\n"
    "- Do not add greetings, sign-offs, apologies, or extra politeness unless spoken.\n"
    "- Do not censor profanity or sensitive words; clean the transcript, not the speaker's intent.\n"
    "\n"
    "Return only the cleaned transcript.";

// Atomic, so that passes can be installed while another thread is formatting. They start with the
// local client's functions, and no install call is needed for normal use.
std::atomic<Result<std::string> (*)(std::string_view)> g_structured{structured_llm_pass};
std::atomic<Result<std::string> (*)(std::string_view, std::string_view)> g_compose{compose_llm_pass};

// The array size is a template parameter so that cue tables of different lengths share this
// search. It is case-sensitive: callers lower the text first.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& cues) {
    for (auto c : cues)
        if (text.find(c) != std::string_view::npos) return true;
    return false;
}

bool always_policy() {
    // A value that is not valid UTF-8 counts as unset. Blanks and ASCII case are ignored, so
    // "Always " works, while an unknown word such as "sometimes" leaves the decision to the cues.
    const auto value = q::env::raw("QUILLOMAT_STRUCTURED_POLICY");
    if (!value || !q::text::is_valid_utf8(*value)) return false;
    const std::string policy = ascii_lower(trim_white_space(*value));
    return policy == "aggressive" || policy == "always" || policy == "all";
}

bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
    // Keeps text[k] in range below. A match covers exactly lower_prefix.size() bytes of the text,
    // which lets the caller cut the label off by its own length.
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
    // utf8::next moves i forward by a whole character, so the loop header advances only n. A
    // two-byte letter counts once.
    for (std::size_t i = 0; i < s.size(); ++n) utf8::next(s, i);
    return n;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        // The decoder gives the replacement character both for a broken sequence and for a genuine
        // U+FFFD. Only the genuine one takes up the three bytes EF BF BD, so text that already
        // contains it still passes as valid.
        if (utf8::next(s, i) == utf8::kReplacement && !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

// Expects text whose disfluencies are already removed. Entities come after the rules, and model
// replies end in the same step, so "ten pm" becomes "10pm" whichever route produced it.
std::string light(std::string_view cleaned) { return normalize_entities(structured_rules(cleaned)); }

// `why`, when given, receives the failure of a language-model pass whose rule-based text stands in for it.
std::string structured(std::string_view text, std::optional<std::string>* why) {
    const std::string cleaned = remove_disfluencies_by_line(text);
    // Worked out before any request because it serves twice: it helps decide whether the model is
    // needed, and it is the fallback if the model fails.
    const std::string rules = structured_rules(cleaned);
    if (!structured_pass_wanted(cleaned, rules)) return normalize_entities(rules);
    // The always policy wants a pass even when nothing was said. "uh um" leaves the disfluency
    // step as "um" and only the rules drop that, so the rules' text is tested for blanks as well
    // as the cleaned one.
    if (trim_white_space(rules).empty()) return normalize_entities(rules);
    if (trim_white_space(cleaned).empty()) return normalize_entities("");

    // Loaded once, so the null test and the call use the same pointer even if another pass is
    // installed in between.
    const auto pass = g_structured.load();
    const Result<std::string> reply = pass ? pass(cleaned) : q::fail(std::string(kNoLanguageModel));
    // A failed request and a rejected reply both end up as an error in accepted and share the
    // fallback below.
    const Result<std::string> accepted = reply ? check_structured_reply(*reply, cleaned) : reply;
    if (!accepted) {
        q::log::error("structured formatter failed ({}); falling back to light", accepted.error());
        if (why) *why = accepted.error();
        return normalize_entities(rules);
    }
    return normalize_entities(*accepted);
}

// Unlike the structured mode this looks at no cues and runs no rules beforehand: any cleaned text
// that is not blank goes to the model, even a lone "um". The rules run only if composing fails.
std::string activity(std::string_view text, std::string_view profile, std::optional<std::string>* why) {
    const std::string cleaned = remove_disfluencies_by_line(text);
    if (trim_white_space(cleaned).empty()) return normalize_entities("");
    const auto compose = g_compose.load();
    const Result<std::string> composed = compose ? compose(cleaned, profile) : q::fail(std::string(kNoLanguageModel));
    if (!composed) {
        q::log::error("compose ({}) failed ({}); falling back to light", profile, composed.error());
        if (why) *why = composed.error();
        return light(cleaned);
    }
    return normalize_entities(*composed);
}

// Writes to why only when a pass fails and leaves it alone otherwise, so the caller must pass it
// in empty. Raw mode returns ahead of the UTF-8 check and keeps even broken bytes.
std::string format_reporting(std::string_view text, const PolishMode& mode, std::optional<std::string>* why) {
    if (mode.kind == PolishKind::raw) return std::string(text);
    // The rules copy words through as they came; a broken sequence from the recogniser must not reach the paste.
    std::string repaired;
    if (!valid_utf8(text)) {
        repaired = q::text::sanitize_utf8(text);
        // The view now points into repaired, which is declared outside this block so that it lives
        // until the switch has finished.
        text = repaired;
    }
    switch (mode.kind) {
        case PolishKind::light: return light(remove_disfluencies_by_line(text));
        case PolishKind::structured: return structured(text, why);
        case PolishKind::activity: return activity(text, mode.activity, why);
        case PolishKind::raw: break;
    }
    return std::string(text);
}

}  // namespace

// An empty LanguageModelPasses switches both passes off; it does not bring the local client back.
// The two stores are not one step, but a formatting call uses only one of the pointers.
void install_language_model_passes(LanguageModelPasses passes) {
    g_structured.store(passes.structured);
    g_compose.store(passes.compose);
}

// List cues are sought in the cleaned text alone, correction cues in both texts. "send it to the
// office no actually home" has " actually " in the first but not in the second, so no request is
// made.
bool structured_pass_wanted(std::string_view cleaned, std::string_view rules) {
    if (always_policy()) return true;
    const std::string d = ascii_lower(cleaned);
    if (contains_any(d, kListCues)) return true;
    // A self-correction that the rules already resolved leaves no cue in their output and needs no model.
    return contains_any(d, kCorrectionCues) && contains_any(ascii_lower(rules), kCorrectionCues);
}

// Peels off a fence, then one label, then one pair of quotes, each at most once and in that order.
// A label inside a fence is therefore removed, but one inside quotes stays. Every step narrows a
// view into reply; the copy is made at the end.
Result<std::string> check_structured_reply(std::string_view reply, std::string_view cleaned) {
    std::string_view t = trim_white_space(reply);
    if (t.empty()) return q::fail(std::string(kUnusableReply));
    if (t.starts_with("```")) {
        while (t.starts_with('`')) t.remove_prefix(1);
        // For "```\n```" the cut leaves only the closing fence, which is stripped in turn, and the
        // empty rest is rejected.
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
            // Without this, "corrected text:output: x" would lose "output:" as well, though that
            // may be dictated text.
            break;
        }
    }
    // The size test stops a lone quote mark from counting as both ends of a pair. Over several
    // lines the first and last quote may belong to different quotations, so they are kept.
    if (t.size() >= 2 && t.find('\n') == std::string_view::npos &&
        ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
        t = trim_white_space(t.substr(1, t.size() - 2));
        if (t.empty()) return q::fail(std::string(kUnusableReply));
    }
    // Counts characters, not bytes, and ignores blanks around the input. For "hello" the limit is
    // 4 * 5 + 200 = 220; the fixed part leaves room when the dictation is very short.
    if (char_count(t) > 4 * char_count(trim_white_space(cleaned)) + 200) return q::fail(std::string(kUnusableReply));
    return std::string(t);
}

std::string format_dictation(std::string_view text, const PolishMode& mode) { return format_reporting(text, mode, nullptr); }

ChatCompletionRequest build_structured_request(std::string_view cleaned) {
    const auto prompt_word = q::env::raw("QUILLOMAT_FORMATTER_PROMPT");
    // The word must match in full apart from case; unlike the policy variable it is not trimmed,
    // so "detailed " selects the short prompt.
    const bool detailed = prompt_word && prompt_word->size() == 8 && ascii_lower(*prompt_word) == "detailed";
    std::string user = "Raw ASR transcript:\n---\n";
    user += cleaned;
    user += "\n---\n\nReturn only the cleaned transcript:";

    ChatCompletionRequest request;
    request.model = llm_model();
    // 64 tokens by default, held to 16..256.
    request.max_tokens = q::env::number("QUILLOMAT_LLM_MAX_TOKENS", 64, 16, 256);
    request.messages.push_back({"system", std::string(detailed ? kDetailedPrompt : kCleanerPrompt)});
    request.messages.push_back({"user", std::move(user)});
    return request;
}

std::chrono::milliseconds structured_time_limit() {
    return std::chrono::milliseconds(q::env::number("QUILLOMAT_LLM_TIMEOUT_MS", 350, 100, 10000));
}

// Returns the reply unchecked. The caller does the checking, so an installed replacement goes
// through the same test.
Result<std::string> structured_llm_pass(std::string_view cleaned) {
    return call_local_llm(build_structured_request(cleaned), structured_time_limit(), false);
}

Result<std::string> compose_llm_pass(std::string_view cleaned, std::string_view activity) {
    const ActivityProfile* profile = find_activity_profile(activity);
    if (!profile) return q::fail("unknown activity profile: " + std::string(activity));
    return compose(cleaned, *profile);
}

std::optional<PolishMode> polish_mode_for_style(std::string_view style) {
    const std::string word = ascii_lower(q::text::trim(style));
    if (word == "raw") return PolishMode{PolishKind::raw, ""};
    if (word == "light" || word == "verbatim") return PolishMode{PolishKind::light, ""};
    if (word == "structured" || word == "auto") return PolishMode{PolishKind::structured, ""};
    // Stores the profile's own name instead of the word typed, because compose_llm_pass looks it
    // up by exact name and would not find an alias.
    if (const ActivityProfile* p = activity_profile_by_name(word)) return PolishMode{PolishKind::activity, std::string(p->name)};
    return std::nullopt;
}

// Only an unknown style is an error. A failed model pass still succeeds here, with the rule-based
// text and fallback_reason set.
Result<Restyled> restyle_text(std::string_view raw, std::string_view activity) {
    const auto mode = polish_mode_for_style(activity);
    if (!mode) return q::fail("unknown style: " + std::string(activity));
    Restyled out;
    out.text = format_reporting(raw, *mode, &out.fallback_reason);
    return out;
}

Result<std::string> reformat_text(std::string_view raw, std::string_view activity) {
    auto restyled = restyle_text(raw, activity);
    if (!restyled) return q::fail(restyled.error());
    return std::move(restyled->text);
}

}  // namespace q::formatting
