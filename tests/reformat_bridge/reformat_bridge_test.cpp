// The manager page asks the running program to reformat a stored transcript for an activity: the answer is the
// language-model server's rewrite when one answers, and the rule-based text, said to stand in for the style,
// when nothing listens.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "child.h"
#include "core/json.h"
#include "formatting/compose.h"
#include "formatting/disfluency.h"
#include "formatting/entities.h"
#include "formatting/format.h"
#include "formatting/llm_client.h"
#include "formatting/profiles.h"
#include "stub_server.h"
#include "support/poll.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
using q::testing::StubReply;
using q::testing::StubServer;
namespace fs = std::filesystem;
namespace fmt = q::formatting;

const std::string kProbe = QUILLOMAT_REFORMAT_PROBE;
const std::string kModel = "reformat-bridge-model";
// Fillers and a stutter the rules remove, and a spoken sum the entity pass writes as figures.
const std::string kRaw = "um so the the quarterly report is uh ready and it cost twenty five dollars";

class Program {
  public:
    explicit Program(const std::string& llm_socket) {
        char tmpl[] = "/tmp/quillomat-reformat-XXXXXX";
        scratch_ = mkdtemp(tmpl);
        std::map<std::string, std::string> env{{"XDG_DATA_HOME", scratch_ + "/data"},
                                               {"XDG_CONFIG_HOME", scratch_ + "/config"},
                                               {"QUILLOMAT_LLM_MODEL", kModel},
                                               {"QUILLOMAT_REFORMAT_PROBE_LLM", llm_socket}};
        child = std::make_unique<Child>(std::vector<std::string>{kProbe}, env);
    }
    ~Program() {
        child.reset();
        fs::remove_all(scratch_);
    }

    bool wait_manager() {
        return child
            ->wait_line([](const std::string& l) { return l == "probe: loaded manager"; }, kWorkDeadline)
            .has_value();
    }

    // invoke("reformat_text", {raw, activity}) from the manager page: the answer as JSON text, "rejected: ..."
    // inside a JSON string when the promise rejects, "ERR: ..." when the evaluation fails, "TIMEOUT".
    std::string reformat(const std::string& raw, const std::string& activity) {
        std::string id = std::to_string(++next_eval_);
        std::string args = "{raw: " + q::json::write_compact(q::json::Value(raw)) +
                           ", activity: " + q::json::write_compact(q::json::Value(activity)) + "}";
        child->send("eval " + id + " manager try { return await window.__QUILLOMAT__.invoke('reformat_text', " +
                    args + "); } catch (e) { return 'rejected: ' + (e instanceof Error ? e.message : e); }");
        auto line = child->wait_line(
            [&](const std::string& l) { return l.starts_with("probe: eval " + id + " "); }, kWorkDeadline);
        if (!line) return "TIMEOUT";
        std::string rest = line->substr(("probe: eval " + id + " ").size());
        if (rest.starts_with("ok ")) return rest.substr(3);
        return "ERR: " + rest.substr(4);
    }

    // The answer's text, or the raw JSON text so a failure shows what came back. `fallback` receives the
    // answer's account of a style that could not be applied (null when it was).
    std::string reformat_text(const std::string& raw, const std::string& activity, q::json::Value* fallback = nullptr) {
        std::string answer = reformat(raw, activity);
        auto v = q::json::parse_strict(answer);
        if (!v || !v->is_object() || !v->contains("text") || !(*v)["text"].is_string() || !v->contains("fallback"))
            return "<not a restyle answer> " + answer;
        if (fallback) *fallback = (*v)["fallback"];
        return (*v)["text"].get<std::string>();
    }

    std::unique_ptr<Child> child;

  private:
    std::string scratch_;
    int next_eval_ = 0;
};

// The rule-based text for an input, from the formatting library in this process: no server is published here,
// and the light style never asks one.
std::string rules_text(const std::string& raw) {
    auto text = fmt::reformat_text(raw, "light");
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

TEST(ReformatBridge, ActivityStyleReturnsTheServersRewriteOfTheCleanedTranscript) {
    StubServer server;
    // A leading subject line and a spoken number: the client drops the first, the entity pass rewrites the second.
    const std::string content =
        "Subject: Quarterly report\n\nHi all,\n\nThe quarterly report is ready. It cost twenty five dollars.\n\nThanks";
    server.set_fallback({200, StubServer::chat_answer(content)});

    Program p(server.socket_path());
    ASSERT_TRUE(p.wait_manager()) << p.child->stderr_text();

    q::json::Value fallback;
    const std::string answer = p.reformat_text(kRaw, "email", &fallback);
    EXPECT_TRUE(fallback.is_null()) << q::json::write_compact(fallback);
    auto cleaned_reply = fmt::clean_llm_output(content);
    ASSERT_TRUE(cleaned_reply);
    EXPECT_EQ(answer, fmt::normalize_entities(*cleaned_reply)) << p.child->stderr_text();
    EXPECT_EQ(answer.find("Subject:"), std::string::npos);
    EXPECT_NE(answer.find("It cost $25."), std::string::npos) << answer;
    EXPECT_NE(answer, rules_text(kRaw)) << "the server's rewrite, not the rules, answers";

    // One compose request for the email profile, carrying the transcript the rules cleaned of fillers.
    ASSERT_TRUE(server.wait_for_requests(1, kWorkDeadline));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    auto body = q::json::parse_strict(requests[0].body);
    ASSERT_TRUE(body) << requests[0].body;
    const fmt::ActivityProfile* email = fmt::find_activity_profile("email");
    ASSERT_NE(email, nullptr);
    auto expected = q::json::parse_strict(
        fmt::serialize_request(fmt::build_chat_request(fmt::remove_disfluencies_by_line(kRaw), kModel, *email)));
    ASSERT_TRUE(expected);
    EXPECT_EQ(body->at("model"), kModel);
    ASSERT_TRUE(body->at("messages").is_array());
    EXPECT_EQ(body->at("messages").front().at("role"), "system");
    EXPECT_EQ(body->at("messages").back().at("role"), "user");
    EXPECT_EQ(*body, *expected) << q::json::write_pretty(*body);
}

TEST(ReformatBridge, WithNoServerListeningTheRuleBasedTextAnswers) {
    std::string closed_socket;
    {
        StubServer gone;  // a socket path that existed and is gone again, with its folder
        closed_socket = gone.socket_path();
    }
    Program p(closed_socket);
    ASSERT_TRUE(p.wait_manager()) << p.child->stderr_text();

    const std::string expected = rules_text(kRaw);
    ASSERT_NE(expected, kRaw) << "the rules must change this input for the check to mean anything";
    // The page learns that the style was not applied, what stands in for it, and why.
    q::json::Value fallback;
    EXPECT_EQ(p.reformat_text(kRaw, "email", &fallback), expected) << p.child->stderr_text();
    ASSERT_TRUE(fallback.is_object()) << q::json::write_compact(fallback);
    EXPECT_EQ(fallback["style"], "light");
    EXPECT_TRUE(fallback["reason"].is_string() && !fallback["reason"].get<std::string>().empty())
        << q::json::write_compact(fallback);
    // An alias in another letter case names the same profile and falls back the same way.
    EXPECT_EQ(p.reformat_text(kRaw, " Notes ", &fallback), expected);
    EXPECT_TRUE(fallback.is_object());
    // The page's own light style agrees with the library's rules, and nothing stood in for it.
    EXPECT_EQ(p.reformat_text(kRaw, "light", &fallback), expected);
    EXPECT_TRUE(fallback.is_null()) << q::json::write_compact(fallback);
    // The failure is logged as well.
    auto logged = [&] { return p.child->stderr_text().find("compose (email) failed (") != std::string::npos; };
    auto deadline = std::chrono::steady_clock::now() + kWorkDeadline;
    while (!logged() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(logged()) << p.child->stderr_text();
    EXPECT_NE(p.child->stderr_text().find("falling back to light"), std::string::npos);
    EXPECT_EQ(p.reformat(kRaw, "Nope"), "\"rejected: unknown style: Nope\"");
}

}  // namespace
