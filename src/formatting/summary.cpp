/*
 * Reduces a text of any length to one request's worth by repeated condensing. While the text has
 * more than 500 words, summarize_meeting cuts it with slice_transcript, sends each slice through
 * run_summary_pass and joins the replies into the text of the next round. The closing request goes
 * through the same run_summary_pass with the other prompt. Requests run one after another, so the
 * minutes keep the order of the meeting. No mutable state is shared; errors travel up as Result
 * values.
 */
#include "formatting/summary.h"

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "formatting/llm_client.h"

namespace q::formatting {

// The tests feed back "Format template" and "ANGLE-BRACKET" as replies that echoes_prompt must
// catch, so rewording those phrases here touches that check too.
const char* const kMeetingMapPrompt =
    "You condense a slice of a meeting transcript into dense minutes. The transcript marks the device owner as "
    "\"You\" and everyone else as \"Others\". Keep every decision, fact, name, number, date, and commitment "
    "exactly as stated \u2014 never invent or infer. Drop small talk and filler. Write real minutes only \u2014 "
    "never describe your task or repeat these instructions.\n"
    "\n"
    "Format template (ANGLE-BRACKET placeholders are NOT real content \u2014 never copy them):\n"
    "<decision, agreement, or fact a speaker stated>\n"
    "<person> committed to <action> \u2014 add a date or amount only if one was actually stated\n"
    "\n"
    "Write the minutes for the transcript slice you are given, in that shape, using only its real content.";

// The text sent with this is not always minutes: a meeting of 500 words or fewer arrives as the
// trimmed transcript itself.
const char* const kMeetingReducePrompt =
    "You write the final summary of a meeting from the minutes below. The device owner is \"You\"; everyone "
    "else is \"Others\". Keep every fact, name, number, date, and commitment exactly as stated \u2014 never "
    "invent anything. Write real content only \u2014 never describe the format or repeat these instructions.\n"
    "\n"
    "Format template (ANGLE-BRACKET placeholders are NOT real facts \u2014 never copy them):\n"
    "Summary\n"
    "- <key decision, agreement, or fact from the minutes>\n"
    "- <another key point>\n"
    "\n"
    "Action items\n"
    "- <person>: <what they committed to do \u2014 add a date or amount only if the minutes state one>\n"
    "\n"
    "Write the summary for the minutes you are given, in that shape. Group related points and put the most "
    "important first. Never write \"unspecified\" \u2014 if a date or amount was not stated, just leave it out. "
    "If there are no action items, write \"- None mentioned.\" under Action items.";

namespace {

// Both the slice size and the limit under which no condensing round runs. It must stay above zero,
// since slice_transcript advances by it.
constexpr std::size_t kSliceWords = 500;
// Bounds the loop because nothing forces a reply to be shorter than its slice.
constexpr int kMaxMapLevels = 4;
// A cap for each slice's reply, not for a round: 1200 words make three slices and so may yield up
// to 1536 tokens of minutes.
constexpr std::uint64_t kMapMaxTokens = 512;
constexpr std::uint64_t kReduceMaxTokens = 900;

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace

// Handed to each request separately, so it does not bound the whole meeting.
std::chrono::milliseconds meeting_summary_time_limit() {
    return std::chrono::milliseconds(env::number("QUILLOMAT_MEETING_TIMEOUT_MS", 120'000, 5'000, 600'000));
}

// Line breaks of the input are lost here, because the words are split at any white space and
// joined again with single spaces.
std::vector<std::string> slice_transcript(std::string_view text) {
    std::vector<std::string> words = text::split_white_space(text);
    std::vector<std::string> slices;
    for (std::size_t i = 0; i < words.size(); i += kSliceWords) {
        std::string slice;
        // The min lets the last slice be short: 1001 words start slices at 0, 500 and 1000, and
        // the third holds one word.
        for (std::size_t j = i; j < std::min(words.size(), i + kSliceWords); ++j) {
            if (j > i) slice += ' ';
            slice += words[j];
        }
        slices.push_back(std::move(slice));
    }
    return slices;
}

Result<std::string> run_summary_pass(std::string_view system_prompt, std::string_view text,
                                     std::uint64_t max_tokens) {
    ChatCompletionRequest request;
    request.model = llm_model();
    request.max_tokens = max_tokens;
    // All map requests open with the same system prompt and differ only in the user text after it.
    request.cache_prompt = true;
    request.messages = {{"system", std::string(system_prompt)}, {"user", std::string(text)}};
    auto reply = call_local_llm(request, meeting_summary_time_limit(), /*use_quality=*/true);
    if (!reply) return fail(reply.error());
    // Cleaning comes before the callers' echo check, so that check sees the cleaned text. A reply
    // of blanks alone ends up as the error below.
    auto cleaned = clean_llm_output(*reply);
    if (!cleaned) return fail("summary pass returned unusable text");
    return *cleaned;
}

Result<std::string> summarize_meeting(std::string_view transcript, const SummaryProgress& progress) {
    std::string current(text::trim(transcript));
    if (current.empty()) return fail("empty transcript");
    for (int level = 0; level < kMaxMapLevels; ++level) {
        // Tested before each round on the current text, so exactly 500 words skip condensing and
        // 501 make two slices.
        if (text::split_white_space(current).size() <= kSliceWords) break;
        const std::vector<std::string> slices = slice_transcript(current);
        std::vector<std::string> pieces;
        pieces.reserve(slices.size());
        for (const std::string& slice : slices) {
            auto reply = run_summary_pass(kMeetingMapPrompt, slice, kMapMaxTokens);
            if (!reply) return fail(reply.error());
            if (echoes_prompt(*reply)) {
                log::error("meeting map pass echoed its prompt; keeping raw piece");
                // The raw slice keeps its facts in the text at the price of length, which can
                // cause another round: 500 raw words between two one-word replies make 502.
                pieces.push_back(slice);
            } else {
                pieces.push_back(std::move(*reply));
            }
            // The extra 1 leaves room for the closing request: two slices report 1/3 and 2/3. A
            // later round starts low again, so the values can fall.
            if (progress)
                progress(static_cast<float>(pieces.size()) / static_cast<float>(slices.size() + 1));
        }
        current = join(pieces, "\n");
    }
    // After the last round the text may still exceed 500 words; it is then sent whole.
    auto summary = run_summary_pass(kMeetingReducePrompt, current, kReduceMaxTokens);
    if (!summary) return fail(summary.error());
    // Unlike a map echo, this has no raw text to fall back on, so the whole summary fails and 1.0
    // is not reported.
    if (echoes_prompt(*summary)) return fail("summary pass echoed its prompt instead of summarizing");
    if (progress) progress(1.0f);
    return std::move(*summary);
}

}  // namespace q::formatting
