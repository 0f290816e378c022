// call_local_llm against scripted servers on Unix sockets: what is sent, how each kind of answer is read, and
// every way a request can fail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "formatting/compose.h"
#include "formatting/llm_client.h"
#include "stub_server.h"
#include "support/poll.h"

namespace q::formatting {
namespace {

using namespace std::chrono_literals;
using q::testing::kWorkDeadline;
using q::testing::StubReply;
using q::testing::StubServer;

// The process-wide fast and quality endpoints are pointed at two scripted servers for the length
// of a test and put back afterwards. A test pushes replies onto a stub, makes a call, then
// inspects the requests that stub recorded. Pushed replies are used up in order, and a request
// with nothing scripted gets "stub answer".
class ClientAgainstStub : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the overwrite, since TearDown has no other source for the earlier
        // endpoints.
        saved_ = llm_endpoints();
        set_llm_endpoints(fast_.socket_path(), quality_.socket_path());
    }
    void TearDown() override { set_llm_endpoints(saved_.fast, saved_.quality); }

    // Fixed, minimal values, so that the posted body can be compared byte for byte. It leaves
    // cache_prompt unset, and the key is then absent from the body.
    static ChatCompletionRequest small_request() {
        ChatCompletionRequest r;
        r.model = "m";
        r.max_tokens = 16;
        r.messages = {{"system", "S"}, {"user", "U"}};
        return r;
    }

    // TearDown runs before members are destroyed, so the endpoints no longer name these sockets
    // when the stubs go away.
    StubServer fast_, quality_;
    LlmEndpoints saved_;
};

TEST_F(ClientAgainstStub, PostsCompactJsonWithTheContentTypeToTheChosenEndpoint) {
    auto answer = call_local_llm(small_request(), kWorkDeadline, false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "stub answer");
    auto sent = fast_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/v1/chat/completions");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].body,
              R"({"model":"m","temperature":0.0,"max_tokens":16,"messages":[{"role":"system","content":"S"},)"
              R"({"role":"user","content":"U"}]})");
    EXPECT_TRUE(quality_.requests().empty());

    ASSERT_TRUE(call_local_llm(small_request(), kWorkDeadline, true));
    EXPECT_EQ(quality_.requests().size(), 1u);
    EXPECT_EQ(fast_.requests().size(), 1u);
}

TEST_F(ClientAgainstStub, EveryRequestCarriesTheServersKeyOnceOneIsSet) {
    ASSERT_TRUE(call_local_llm(small_request(), kWorkDeadline, false));
    EXPECT_EQ(fast_.requests().back().header("authorization"), "");
    set_llm_api_key("5e11a4c0ffee");
    ASSERT_TRUE(call_local_llm(small_request(), kWorkDeadline, false));
    ASSERT_TRUE(call_local_llm(small_request(), kWorkDeadline, true));
    set_llm_api_key("");
    EXPECT_EQ(fast_.requests().back().header("authorization"), "Bearer 5e11a4c0ffee");
    EXPECT_EQ(quality_.requests().back().header("authorization"), "Bearer 5e11a4c0ffee");
    ASSERT_TRUE(call_local_llm(small_request(), kWorkDeadline, false));
    EXPECT_EQ(fast_.requests().back().header("authorization"), "");
}

TEST_F(ClientAgainstStub, ReadsTheAnswerOrNamesWhatWentWrong) {
    struct Case {
        const char* label;
        StubReply reply;
        Result<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty content", {200, R"({"choices":[{"message":{"content":""}}]})"}, std::string()},
        {"untrimmed content", {200, StubServer::chat_answer("  Hi.\n")}, std::string("  Hi.\n")},
        {"text when content is missing", {200, R"({"choices":[{"message":{"role":"a"},"text":"T"}]})"}, std::string("T")},
        {"text when content is not a string", {200, R"({"choices":[{"message":{"content":5},"text":"T"}]})"},
         std::string("T")},
        {"neither", {200, R"({"choices":[{"message":{}}]})"}, q::fail("missing content in local LLM response")},
        {"no choices", {200, R"({"choices":[]})"}, q::fail("missing content in local LLM response")},
        {"404 with a body", {404, "nope"}, q::fail("local LLM error 404 Not Found: nope")},
        {"503 empty", {503, ""}, q::fail("local LLM error 503 Service Unavailable: ")},
        {"500 JSON body", {500, R"({"error":"x"})"}, q::fail(R"(local LLM error 500 Internal Server Error: {"error":"x"})")},
    };
    for (const auto& c : cases) {
        fast_.push(c.reply);
        EXPECT_EQ(call_local_llm(small_request(), kWorkDeadline, false), c.expected) << c.label;
    }
    // Bodies that are not JSON give the decoding error, whatever the 2xx status.
    for (const StubReply& reply : std::vector<StubReply>{{200, "not json"}, {204, ""}, {200, "{\"a\":1} x"}}) {
        fast_.push(reply);
        const auto answer = call_local_llm(small_request(), kWorkDeadline, false);
        ASSERT_FALSE(answer) << reply.body;
        EXPECT_TRUE(answer.error().starts_with("error decoding response body: ")) << answer.error();
    }
}

TEST_F(ClientAgainstStub, TimeLimitsCoverTheWholeExchange) {
    // A slow answer, a body that stops half-way, and an error status whose body never arrives.
    fast_.push({200, StubServer::chat_answer("late"), 3000ms});
    const auto slow = call_local_llm(small_request(), 200ms, false);
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

    fast_.push({200, StubServer::chat_answer("half of this never arrives"), 0ms, true});
    const auto stalled = call_local_llm(small_request(), 300ms, false);
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().find("timed out"), std::string::npos) << stalled.error();

    fast_.push({404, "a body that stalls", 0ms, true});
    EXPECT_EQ(call_local_llm(small_request(), 1500ms, false), q::fail("local LLM error 404 Not Found: "));

    // The client is still usable afterwards.
    EXPECT_EQ(call_local_llm(small_request(), kWorkDeadline, false), std::string("stub answer"));
}

TEST_F(ClientAgainstStub, NoServerGivesTheConnectionError) {
    std::string gone;
    {
        // The stub is destroyed at the end of this block, which leaves a path that was valid but
        // has no listener.
        StubServer server;
        gone = server.socket_path();
    }
    set_llm_endpoints(gone, quality_.socket_path());
    const auto answer = call_local_llm(small_request(), 1000ms, false);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(gone), std::string::npos) << answer.error();
    // The missing first letter lets the check match both "Connect" and "connect".
    EXPECT_NE(answer.error().find("onnect"), std::string::npos) << answer.error();
    // A failed fast request is not passed on to the quality server, although that one is up.
    EXPECT_TRUE(quality_.requests().empty());
}

// Until the servers are published there is nowhere to send a request: it fails at once, without trying any
// address, and neither the old loopback address nor anything but a socket path is ever contacted.
TEST_F(ClientAgainstStub, NothingIsSentBeforeAServerIsPublishedOrToAnythingButASocket) {
    set_llm_endpoints("", "");
    for (bool quality : {false, true})
        EXPECT_EQ(call_local_llm(small_request(), 60s, quality),
                  q::fail("no language-model server is running"));
    // The last entry ends in .sock and is still refused for being relative, so the file extension
    // is not what decides.
    for (const std::string endpoint :
         {"http://127.0.0.1:8081/v1/chat/completions", "127.0.0.1:8081", "localhost", "relative/fast.sock"}) {
        set_llm_endpoints(endpoint, endpoint);
        const auto answer = call_local_llm(small_request(), 60s, false);
        EXPECT_EQ(answer,
                  q::fail("refusing a language-model endpoint that is not a socket path: " + endpoint));
    }
    EXPECT_TRUE(fast_.requests().empty());
    EXPECT_TRUE(quality_.requests().empty());
}

TEST_F(ClientAgainstStub, ComposeSendsTheProfilesRequestToItsServer) {
    // The code fence around the answer is removed by compose, while the line breaks inside it must
    // survive.
    quality_.push({200, StubServer::chat_answer("```\nHi Ann,\n\nSee you.\n```")});
    const auto email = compose("hi ann see you", *find_activity_profile("email"));
    EXPECT_EQ(email, std::string("Hi Ann,\n\nSee you."));
    ASSERT_EQ(quality_.requests().size(), 1u);
    EXPECT_TRUE(fast_.requests().empty());

    const auto body = json::parse_strict(quality_.requests()[0].body);
    ASSERT_TRUE(body) << body.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : body->items()) keys.push_back(k);
    // This order is not alphabetical, so the parsed JSON type has to keep the keys as they were
    // written for the comparison to work.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "temperature", "max_tokens", "cache_prompt", "messages"}));
    // Both searches must land on the same offset, meaning the first temperature key is followed
    // directly by the other two settings. If the key were absent both would give npos and still be
    // equal; the key list checked above rules that out.
    EXPECT_EQ(quality_.requests()[0].body.find(R"("temperature":0.0,"max_tokens":512,"cache_prompt":true,)"),
              quality_.requests()[0].body.find("\"temperature\""));
    const auto& messages = (*body)["messages"];
    ASSERT_EQ(messages.size(), 8u);
    // One system message, three user and assistant pairs, then the transcript to format: 1 + 3 * 2
    // + 1 = 8.
    const std::vector<std::string> roles = {"system", "user", "assistant", "user", "assistant", "user", "assistant", "user"};
    for (std::size_t i = 0; i < roles.size(); ++i) {
        EXPECT_EQ(messages[i]["role"], roles[i]);
        std::vector<std::string> message_keys;
        for (const auto& [k, v] : messages[i].items()) message_keys.push_back(k);
        EXPECT_EQ(message_keys, (std::vector<std::string>{"role", "content"}));
    }
    EXPECT_EQ(messages[7]["content"], "<transcript>\nhi ann see you\n</transcript>\n\nFormat the transcript as the message:");

    fast_.push({200, StubServer::chat_answer("Subject: only a subject")});
    // The notes profile uses the fast server. A lone subject line is an error at this level, and
    // the request count below shows that it is not retried.
    EXPECT_EQ(compose("x", *find_activity_profile("notes")), q::fail("compose returned unusable text"));
    EXPECT_EQ(fast_.requests().size(), 1u);

    fast_.push({503, "loading model"});
    // compose passes the client's error on unchanged; replacing it with rule-based text is left to
    // its callers.
    EXPECT_EQ(compose("x", *find_activity_profile("notes")), q::fail("local LLM error 503 Service Unavailable: loading model"));
}

TEST_F(ClientAgainstStub, ConcurrentCallersEachGetTheirOwnAnswer) {
    // One slow request does not hold up another caller.
    fast_.push({200, StubServer::chat_answer("slow"), 800ms});
    Result<std::string> slow = q::fail("not run");
    std::thread t([&] { slow = call_local_llm(small_request(), kWorkDeadline, false); });
    ASSERT_TRUE(fast_.wait_for_requests(1, kWorkDeadline));
    EXPECT_EQ(call_local_llm(small_request(), kWorkDeadline, false), std::string("stub answer"));
    t.join();
    EXPECT_EQ(slow, std::string("slow"));
}

}  // namespace
}  // namespace q::formatting
