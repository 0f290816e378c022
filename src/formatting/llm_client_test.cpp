/*
 * Checks the parts of the client that need no server: cleaning an answer, spotting prompt
 * fragments, serialising a request, choosing the model name, status lines and publishing the
 * sockets. Two tests touch process-wide state, the environment and the endpoint pair, and put it
 * back at the end so that test order does not matter.
 */
#include "formatting/llm_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <vector>

namespace q::formatting {
namespace {

TEST(CleanLlmOutput, StripsFencesSubjectLinesAndWhiteSpace) {
    // An expected nullopt means that no text is left, which differs from an empty string.
    struct Case {
        const char* answer;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"```json\n{\"a\": 1}\n```", std::string("{\"a\": 1}")},
        {"```\nHi there\n```", std::string("Hi there")},
        {"```Hi```", std::nullopt},  // a fence with no line feed leaves nothing
        {"  Subject: Lunch\n\nSee you at noon.", std::string("See you at noon.")},
        {"SUBJECT:Lunch", std::nullopt},
        {"Subject line follows", std::string("Subject line follows")},
        {"Subject: A\r\nBody\nSubject: B", std::string("Body\nSubject: B")},  // only the first line is dropped
        {"\u2003 Dear Ann,\n\nThanks. \n", std::string("Dear Ann,\n\nThanks.")},  // Unicode white space
        {"```\nSubject: Hi\nBody\n```  ", std::string("Body")},
        {"```\nonly an opening fence", std::string("only an opening fence")},
        {"Body\n```", std::string("Body\n```")},  // a closing fence alone is content
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_llm_output(c.answer), c.expected) << c.answer;
}

TEST(EchoesPrompt, MatchesTheFragmentsExactly) {
    EXPECT_TRUE(echoes_prompt("X committed to <action>"));
    EXPECT_TRUE(echoes_prompt("please never invent things"));
    EXPECT_TRUE(echoes_prompt("see ANGLE-BRACKET"));
    // Differs from the real fragment only in the capital T, which pins the case-sensitive match.
    EXPECT_FALSE(echoes_prompt("Format Template"));
    EXPECT_FALSE(echoes_prompt("Never invent"));
    EXPECT_FALSE(echoes_prompt(""));
}

TEST(ChatCompletionRequest, SerialisesKeysInTheirFixedOrder) {
    ChatCompletionRequest r;
    r.model = "m\u00e9";
    r.max_tokens = 64;
    r.messages = {{"system", "S"}, {"user", "line \"one\"\nline two"}};
    // The whole string is compared, so key order, spacing, the 0.0 and the escaping of quotes and
    // line feeds are all fixed. The two optional keys are unset here and must not appear, not even
    // as null.
    EXPECT_EQ(serialize_request(r),
              "{\"model\":\"m\u00e9\",\"temperature\":0.0,\"max_tokens\":64,\"messages\":[{\"role\":\"system\","
              "\"content\":\"S\"},{\"role\":\"user\",\"content\":\"line \\\"one\\\"\\nline two\"}]}");

    // The same request now has both optional keys set; they belong between max_tokens and
    // messages.
    r.cache_prompt = true;
    r.json_schema = json::Value::parse(R"({"type":"object"})");
    r.messages = {{"system", "S"}};
    EXPECT_EQ(serialize_request(r),
              "{\"model\":\"m\u00e9\",\"temperature\":0.0,\"max_tokens\":64,\"cache_prompt\":true,"
              "\"json_schema\":{\"type\":\"object\"},\"messages\":[{\"role\":\"system\",\"content\":\"S\"}]}");
}

TEST(ChatCompletionRequest, BrokenUtf8IsSentAsReplacementCharacters) {
    ChatCompletionRequest r;
    r.model = "m";
    r.messages = {{"user", "caf\xC3"}};
    // The byte C3 opens a two-byte character whose second byte is missing. It must come out as EF
    // BF BD, the UTF-8 form of U+FFFD, and not make the serialiser throw.
    EXPECT_NE(serialize_request(r).find("caf\xEF\xBF\xBD"), std::string::npos);
}

TEST(LlmModel, UsesTheVariableUnchangedEvenWhenEmpty) {
    ::unsetenv("QUILLOMAT_LLM_MODEL");
    EXPECT_EQ(llm_model(), kDefaultLlmModel);
    for (const char* value : {" spaced model ", "", "x"}) {
        ::setenv("QUILLOMAT_LLM_MODEL", value, 1);
        // The variable is changed between calls, so this also shows that llm_model reads it afresh
        // and does not cache the first value.
        EXPECT_EQ(llm_model(), value);
    }
    ::setenv("QUILLOMAT_LLM_MODEL", "bad\xFF", 1);
    // The byte FF never occurs in valid UTF-8, so the default is used although the variable is
    // set.
    EXPECT_EQ(llm_model(), kDefaultLlmModel);
    ::unsetenv("QUILLOMAT_LLM_MODEL");
}

TEST(StatusLine, GivesTheCodeAndItsReasonPhrase) {
    EXPECT_EQ(status_line(404), "404 Not Found");
    EXPECT_EQ(status_line(503), "503 Service Unavailable");
    EXPECT_EQ(status_line(500), "500 Internal Server Error");
}

// No server is named until this run's servers are published.
TEST(LlmEndpoints, StartWithNoServerAndChangeTogether) {
    // Holds only while nothing earlier in the same process has published sockets.
    const LlmEndpoints before = llm_endpoints();
    EXPECT_EQ(before.fast, "");
    EXPECT_EQ(before.quality, "");
    set_llm_endpoints("/run/a/fast.sock", "/run/a/quality.sock");
    EXPECT_EQ(llm_endpoints().fast, "/run/a/fast.sock");
    EXPECT_EQ(llm_endpoints().quality, "/run/a/quality.sock");
    set_llm_endpoints(before.fast, before.quality);
}

}  // namespace
}  // namespace q::formatting
