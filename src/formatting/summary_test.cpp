/*
 * Runs the summary code against a stub server that answers with scripted replies and records what
 * it was sent. Most of the checks compare those recorded prompts and texts, which shows how often
 * the text was cut and what each round passed on. Replies are queued before the run, in the order
 * the requests will take them. The time limit and the slicing are tested on their own without the
 * server.
 */
#include "formatting/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "formatting/llm_client.h"
#include "stub_server.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace q::formatting {
namespace {

using q::testing::StubReply;
using q::testing::StubServer;

// Puts a line break before words 7, 14, 21 and so on, and a space before the others. Text that
// went through slice_transcript therefore differs from this input once it has more than seven
// words.
std::string words(std::size_t n, const std::string& word = "w") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += (i % 7 == 0) ? "\n" : " ";
        out += word;
    }
    return out;
}

// Counts a word where a non-space follows a space or the start. Only blanks and line breaks
// separate, which is enough for what words() and the joined minutes contain.
std::size_t text_words(const std::string& text) {
    std::size_t n = 0;
    bool in_word = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space && !in_word) ++n;
        in_word = !space;
    }
    return n;
}

class Summary : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both endpoints lead to the same stub, so a request is recorded whichever one the code
        // picks.
        set_llm_endpoints(stub_.socket_path(), stub_.socket_path());
        q::log::set_sink(&log_);
    }
    void TearDown() override {
        // The sink points at a member of this fixture, so it has to be unset before the fixture is
        // destroyed.
        q::log::set_sink(nullptr);
        set_llm_endpoints("", "");
    }
    // Each request's system prompt and user text.
    std::vector<std::pair<std::string, std::string>> sent() {
        // Relies on the message order of run_summary_pass: system first, user second.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : stub_.requests()) {
            auto body = json::parse_strict(r.body).value();
            out.emplace_back(body["messages"][0]["content"], body["messages"][1]["content"]);
        }
        return out;
    }
    // Values pile up in progress_ over several runs within one test; nothing clears them between
    // calls.
    Result<std::string> run(std::string_view text) {
        return summarize_meeting(text, [this](float p) { progress_.push_back(p); });
    }

    StubServer stub_;
    q::testing::ErrorLog log_;
    std::vector<float> progress_;
};

// The upper edge of the case without condensing: one more word would add two map requests.
TEST_F(Summary, FiveHundredWordsGoStraightToTheReduceRequest) {
    stub_.push({200, StubServer::chat_answer("Summary\n- done")});
    auto summary = run(words(500));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, "Summary\n- done");
    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, kMeetingReducePrompt);
    // words(500) holds line breaks, so equality also proves that the text was not sliced and
    // joined again.
    EXPECT_EQ(requests[0].second, words(500)) << "the reduce request takes the text unchanged";
    EXPECT_EQ(progress_, std::vector<float>{1.0f});
    auto body = json::parse_strict(stub_.requests()[0].body).value();
    EXPECT_EQ(body["max_tokens"], 900);
    EXPECT_EQ(body["cache_prompt"], true);
}

TEST_F(Summary, LongTranscriptsAreCondensedSliceBySliceFirst) {
    stub_.push({200, StubServer::chat_answer("first minutes")});
    stub_.push({200, StubServer::chat_answer("second minutes")});
    stub_.push({200, StubServer::chat_answer("the summary")});
    // The blanks around the text must not count as words; 501 is the smallest count that gives two
    // slices.
    auto summary = run("  " + words(501) + "\n");
    ASSERT_TRUE(summary) << summary.error();
    auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].first, kMeetingMapPrompt);
    // 500 one-letter words and 499 spaces make 999 bytes.
    EXPECT_EQ(requests[0].second.size(), 500u * 2 - 1) << "500 words joined by single spaces";
    EXPECT_EQ(requests[1].second, "w");
    EXPECT_EQ(requests[2].second, "first minutes\nsecond minutes");
    EXPECT_EQ(progress_, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
    EXPECT_EQ(json::parse_strict(stub_.requests()[0].body).value()["max_tokens"], 512);
}

// The three queued replies serve the first round. The fallback "s" then answers both map requests
// of the second round and the closing one, six requests in total.
TEST_F(Summary, AMapReplyThatEchoesThePromptIsReplacedByItsSlice) {
    stub_.push({200, StubServer::chat_answer("one")});
    stub_.push({200, StubServer::chat_answer("Format template: <x>")});
    stub_.push({200, StubServer::chat_answer("three")});
    stub_.set_fallback({200, StubServer::chat_answer("s")});
    auto summary = run(words(1001, "x"));
    ASSERT_TRUE(summary) << summary.error();
    // The minutes "one", the raw 500-word slice and "three" are 502 words: a second round cuts them again.
    auto requests = sent();
    ASSERT_EQ(requests.size(), 6u);
    // The first slice takes "one" and 499 of the 500 raw words, which leaves one "x" and "three"
    // for the next.
    std::string second_round = "one";
    for (int i = 0; i < 499; ++i) second_round += " x";
    EXPECT_EQ(requests[3].second, second_round);
    EXPECT_EQ(requests[4].second, "x three");
    EXPECT_EQ(requests[5].second, "s\ns");
    // Three slices divide by 4 and two slices by 3, so the value drops from 3/4 to 1/3 between
    // rounds.
    EXPECT_EQ(progress_, (std::vector<float>{1.0f / 4, 2.0f / 4, 3.0f / 4, 1.0f / 3, 2.0f / 3, 1.0f}))
        << "the count starts again in every round";
    EXPECT_EQ(log_.errors,
              std::vector<std::string>{"[quillomat] meeting map pass echoed its prompt; keeping raw piece"});
}

// The cases share one stub, so each queued reply must be used up by its own run before the next is
// pushed.
TEST_F(Summary, FailuresEndTheSummaryWithTheirText) {
    EXPECT_EQ(run(" \n\t \n").error(), "empty transcript");
    EXPECT_TRUE(stub_.requests().empty());
    EXPECT_TRUE(progress_.empty());

    stub_.push({200, StubServer::chat_answer("- <person>: ANGLE-BRACKET")});
    // A text this short skips the map rounds, so the echo meets the closing pass, where it is an
    // error and not replaced.
    EXPECT_EQ(run("a short meeting").error(), "summary pass echoed its prompt instead of summarizing");
    EXPECT_TRUE(progress_.empty());

    stub_.push({200, StubServer::chat_answer("   ")});
    EXPECT_EQ(run("a short meeting").error(), "summary pass returned unusable text");

    // A failing map request ends it at once: the other slices are never sent.
    const std::size_t before = stub_.requests().size();
    // 1200 words would need three map requests, so a growth of one shows that the loop stopped at
    // the first.
    stub_.push({500, "{}"});
    auto failed = run(words(1200));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("500"), std::string::npos) << failed.error();
    EXPECT_EQ(stub_.requests().size(), before + 1);
}

TEST_F(Summary, MinutesStillTooLongAfterFourRoundsGoWholeToTheReduce) {
    // Every map reply is as long as its slice, so the text never shrinks.
    stub_.set_fallback({200, StubServer::chat_answer(words(500, "m"))});
    // Two slices of 500 words come back as two replies of 500, so each round starts with 1000
    // words again.
    auto summary = run(words(1000));
    ASSERT_TRUE(summary) << summary.error();
    auto requests = sent();
    // Four rounds of two map requests, then the closing one.
    ASSERT_EQ(requests.size(), 4u * 2 + 1);
    EXPECT_EQ(requests.back().first, kMeetingReducePrompt);
    EXPECT_EQ(text_words(requests.back().second), 1000u);
}

TEST(SummaryTimeLimit, ClampsAndFallsBack) {
    // Numbers outside the range are clamped, while text not accepted as a number gives the
    // default: "1000" is raised to 5000, but "-5" and " 9000" become 120000. A null value stands
    // for an unset variable.
    const std::vector<std::pair<const char*, long long>> cases{
        {nullptr, 120'000}, {"1000", 5'000}, {"+700000", 600'000}, {" 9000", 120'000},
        {"-5", 120'000},    {"30000", 30'000}, {"", 120'000}};
    for (const auto& [value, ms] : cases) {
        q::testing::ScopedEnv env("QUILLOMAT_MEETING_TIMEOUT_MS", value);
        EXPECT_EQ(meeting_summary_time_limit().count(), ms) << (value ? value : "(unset)");
    }
}

TEST(SliceTranscript, GroupsOfFiveHundredWords) {
    EXPECT_TRUE(slice_transcript(" \n ").empty());
    auto slices = slice_transcript(words(1001));
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[2], "w");
    // Runs of mixed white space, blank lines included, shrink to one space.
    EXPECT_EQ(slice_transcript("a\n\nb   c"), std::vector<std::string>{"a b c"});
}

}  // namespace
}  // namespace q::formatting
