// The intent request as it goes over the wire, and how answers are read.
#include "voice/intent.h"

#include <gtest/gtest.h>

#include <chrono>

#include "stub_server.h"
#include "support/scoped_env.h"

namespace q::voice {
namespace {

using namespace std::chrono_literals;
using q::testing::ScopedEnv;
using q::testing::StubReply;
using q::testing::StubServer;

// Points the client at two stub servers, so a test can see which endpoint a request went to. The
// endpoints are shared by the whole process, so the earlier ones are saved before they are
// replaced and put back afterwards.
class IntentAgainstStub : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = formatting::llm_endpoints();
        formatting::set_llm_endpoints(fast_.socket_path(), quality_.socket_path());
    }
    // Runs before the fixture's members are destroyed, so the client never keeps the address of a
    // stub that is gone.
    void TearDown() override { formatting::set_llm_endpoints(saved_.fast, saved_.quality); }

    StubServer fast_, quality_;
    formatting::LlmEndpoints saved_;
};

TEST_F(IntentAgainstStub, SendsTheSchemaPromptAndUntouchedCommandToTheQualityEndpoint) {
    // Fixes the model name, since the whole body is compared below and would otherwise vary with
    // the environment.
    ScopedEnv model("QUILLOMAT_LLM_MODEL", "m");
    // Queued beforehand because parse_intent blocks until it has its reply.
    quality_.push({200, StubServer::chat_answer(R"({"action":"open_app","app":"notepad"})")});

    // The blanks and the line feed have to reach the server unchanged: white space is trimmed from
    // the answer, not from the command.
    auto intent = parse_intent("  open Notepad \n");
    ASSERT_TRUE(intent) << intent.error();
    EXPECT_EQ(intent->action, "open_app");
    EXPECT_EQ(intent->app, "notepad");

    EXPECT_TRUE(fast_.requests().empty());
    auto sent = quality_.requests();
    // Has to stop the test on failure, as sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/chat/completions");
    // Written out as a JSON string, so it already has its quotes and escapes and can be joined
    // into the expected body as it is.
    const std::string prompt = json::write_compact(json::Value(std::string(intent_prompt())));
    // An exact comparison of text, so the order of the keys and the form 0.0 count as well. Inside
    // the raw string, \n is a backslash and an n, just as JSON escapes the line feed.
    EXPECT_EQ(sent[0].body,
              R"({"model":"m","temperature":0.0,"max_tokens":220,"cache_prompt":true,)"
              R"("json_schema":{"type":"object","properties":{)"
              R"("action":{"type":"string","enum":["open_site","search_web","search_site","compose_email",)"
              R"("open_app","insert_text","none"]},)"
              R"("site":{"type":"string"},"query":{"type":"string"},"to":{"type":"string"},)"
              R"("subject":{"type":"string"},"body_instruction":{"type":"string"},"app":{"type":"string"},)"
              R"("text":{"type":"string"}},"required":["action"]},)"
              R"("messages":[{"role":"system","content":)" +
                  prompt + R"(},{"role":"user","content":"  open Notepad \n"}]})");
}

TEST_F(IntentAgainstStub, ModelNameComesFromTheEnvironmentAtEachRequest) {
    // Answers both requests of this test, where a single push would serve one.
    quality_.set_fallback({200, StubServer::chat_answer(R"({"action":"none"})")});
    // Reads the model from the latest request, so it must be called after parse_intent.
    auto model_sent = [&] {
        auto sent = quality_.requests();
        return json::parse_strict(sent.back().body).value()["model"].get<std::string>();
    };
    {
        // Unset and empty are different cases: without the variable the default name is sent,
        // while an empty value is sent as an empty name. Each scope restores the variable before
        // the next begins.
        ScopedEnv unset("QUILLOMAT_LLM_MODEL", nullptr);
        ASSERT_TRUE(parse_intent("x"));
        EXPECT_EQ(model_sent(), formatting::kDefaultLlmModel);
    }
    {
        ScopedEnv empty("QUILLOMAT_LLM_MODEL", "");
        ASSERT_TRUE(parse_intent("x"));
        EXPECT_EQ(model_sent(), "");
    }
}

TEST_F(IntentAgainstStub, RequestFailureGivesTheClientErrorWithoutPrefix) {
    quality_.push({500, "oops"});
    auto intent = parse_intent("open notepad");
    ASSERT_FALSE(intent);
    // Together the two checks show that the client's text arrives with its status and without the
    // prefix used for unreadable answers.
    EXPECT_FALSE(intent.error().starts_with("intent parse"));
    EXPECT_NE(intent.error().find(formatting::status_line(500)), std::string::npos) << intent.error();
}

TEST_F(IntentAgainstStub, FencedAnswerIsAParseFailure) {
    // The JSON inside the fence is valid by itself; the fence around it is what makes the answer
    // fail.
    quality_.push({200, StubServer::chat_answer("```json\n{\"action\":\"none\"}\n```")});
    auto intent = parse_intent("hmm");
    ASSERT_FALSE(intent);
    EXPECT_TRUE(intent.error().starts_with("intent parse: ")) << intent.error();
}

TEST(IntentPrompt, HasTwentyOneLinesWithTheRulesAndExamples) {
    const std::string_view p = intent_prompt();
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const auto lf = p.find('\n', start);
        // On the last line lf is npos, and the oversized length is cut by substr to what is left.
        lines.push_back(p.substr(start, lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    // Stops here on a wrong count, which keeps the fixed indexes below within range.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "You turn one spoken command into one JSON intent.");
    // The escapes are the UTF-8 bytes of the long dash, so the check does not depend on how this
    // source file is encoded.
    EXPECT_EQ(lines[4],
              "- open_site: ONLY when the entire command is just opening the site and nothing else is wanted "
              "(\"open YouTube\", \"go to Reddit\"). If the command also names anything to find, watch, buy, or "
              "read, it is search_site \xE2\x80\x94 put that thing in \"query\".");
    EXPECT_EQ(lines[15],
              "\"email Tobin about the invoice saying it was paid Monday\" -> {\"action\":\"compose_email\","
              "\"to\":\"Tobin\",\"subject\":\"Invoice\",\"body_instruction\":\"it was paid Monday\"}");
    EXPECT_EQ(lines[20], "Output only the JSON object.");
}

// The name is printed when a case fails; expected is compared as a whole record.
struct ReadCase {
    const char* name;
    std::string answer;
    Intent expected;
};

TEST(ReadIntent, AcceptsTheRecordAndItsArrayForm) {
    // Fields not named in an expected record are absent, so a value stored in the wrong place
    // fails the comparison. The case with every field lists its values in declaration order and
    // gives each a different letter, which exposes two swapped fields. In the array form "code"
    // stands at index 6, the place of app.
    const std::vector<ReadCase> cases = {
        {"extra key ignored", R"({"action":"open_app","app":"notepad","confidence":0.93})",
         {.action = "open_app", .app = "notepad"}},
        {"unknown keys of any shape", R"({"x":[1,{"y":null}],"action":"none","Site":5})", {.action = "none"}},
        {"a repeated unknown key", R"({"zz":1,"action":"open_app","zz":{"a":[]},"app":"code","zz":null})",
         {.action = "open_app", .app = "code"}},
        {"repeats inside an unknown value", R"({"meta":{"k":1,"k":2},"action":"none"})", {.action = "none"}},
        {"surrounding white space", " \n\t{\"action\":\"none\"}\r\n  ", {.action = "none"}},
        {"null is absent, empty is present", R"({"action":"search_site","site":"","query":null})",
         {.action = "search_site", .site = ""}},
        {"unknown action kept as written", R"({"action":"Search_Site","site":"YouTube"})",
         {.action = "Search_Site", .site = "YouTube"}},
        {"every field", R"({"action":"a","site":"s","query":"q","to":"t","subject":"u","body_instruction":"b",)"
                        R"("app":"p","text":"x"})",
         {"a", "s", "q", "t", "u", "b", "p", "x"}},
        {"array of eight", R"(["open_app",null,null,null,null,null,"code",null])",
         {.action = "open_app", .app = "code"}},
    };
    for (const ReadCase& c : cases) {
        auto got = read_intent(c.answer);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(ReadIntent, RefusesWhatIsNotExactlyOneIntent) {
    // Most of these are valid JSON and fail on the rules for the record. The second "app" is
    // refused although it is null, the nine-element array although its extra value is null, and
    // the 1 at index 6 because app takes a string or null.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"null action", R"({"action":null})"},
        {"missing action", R"({"app":"notepad"})"},
        {"key case matters", R"({"Action":"none"})"},
        {"number for app", R"({"action":"open_app","app":5})"},
        {"object for text", R"({"action":"insert_text","text":{}})"},
        {"duplicate key", R"({"action":"none","action":"open_app"})"},
        {"duplicate optional key", R"({"action":"open_app","app":"a","zz":0,"app":null})"},
        {"code fence", "```json\n{\"action\":\"none\"}\n```"},
        {"trailing prose", R"({"action":"none"} done)"},
        {"two values", R"({"action":"none"}{"action":"none"})"},
        {"short array", R"(["open_app","x"])"},
        {"long array", R"(["none",null,null,null,null,null,null,null,null])"},
        {"array with bad type", R"(["none",null,null,null,null,null,1,null])"},
        {"bare string", R"("open_app")"},
        {"empty", "   "},
        {"prefix", R"(Intent: {"action":"none"})"},
    };
    for (const auto& [name, answer] : cases) {
        auto got = read_intent(answer);
        ASSERT_FALSE(got) << name;
        EXPECT_TRUE(got.error().starts_with("intent parse: ")) << name << ": " << got.error();
        // The error has to say something after the prefix.
        EXPECT_GT(got.error().size(), std::string_view("intent parse: ").size()) << name;
    }
}

}  // namespace
}  // namespace q::voice
