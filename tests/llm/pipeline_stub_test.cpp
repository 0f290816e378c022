// The formatting pipeline's language-model steps, reformat_text and the compose warm-up, against scripted
// servers on Unix sockets: when a request is made, what it carries, and the rule-based fall-back with its log
// line on every failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "core/json.h"
#include "core/log.h"
#include "formatting/compose.h"
#include "formatting/format.h"
#include "formatting/llm_client.h"
#include "formatting/servers.h"
#include "settings/store_test_support.h"
#include "stub_server.h"
#include "support/poll.h"

namespace q::formatting {
namespace {

using namespace std::chrono_literals;
using q::testing::StubReply;
using q::testing::StubServer;

// Collects log lines so that tests can compare them. The mutex lets lines arrive from another
// thread while a test reads.
struct AllLines : log::Sink {
    std::mutex mu;
    std::vector<std::string> lines;
    void line(bool, std::string_view text) override {
        std::lock_guard lock(mu);
        // The view is copied into a string, since the text behind it need not outlive this call.
        lines.emplace_back(text);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        // Reading and emptying happen under one lock, so no line is lost in between and the next
        // take returns just what was logged since.
        return std::exchange(lines, {});
    }
};

// The mode that may ask the fast server; when that fails, the result must equal what
// PolishKind::light gives for the same words.
const PolishMode kStructured{PolishKind::structured, ""};

// Runs the formatting pipeline with loaded settings, a capturing log sink and both endpoints
// pointed at stubs. Settings, sink, endpoints and environment variables belong to the whole
// process, so whatever a test changes there has to be undone in TearDown.
class PipelineAgainstStub : public q::settings::testing::StoreTest {
protected:
    void SetUp() override {
        // The base class sets up first and tears down last, so the settings are loaded and used
        // within the lifetime of its store.
        StoreTest::SetUp();
        q::settings::load_settings();
        log::set_sink(&lines_);
        saved_ = llm_endpoints();
        set_llm_endpoints(fast_.socket_path(), quality_.socket_path());
    }
    void TearDown() override {
        set_llm_endpoints(saved_.fast, saved_.quality);
        // Cleared here as well as in the tests, because a failing ASSERT leaves a test before its
        // own unsetenv.
        for (const char* v : {"QUILLOMAT_STRUCTURED_POLICY", "QUILLOMAT_LLM_TIMEOUT_MS", "QUILLOMAT_POLISH_MODE"})
            ::unsetenv(v);
        // The log holds a pointer to lines_, so it must be detached before that member is
        // destroyed.
        log::set_sink(nullptr);
        StoreTest::TearDown();
    }
    // A socket whose server has gone, folder and all.
    void no_server_anywhere() {
        std::string gone;
        {
            StubServer server;
            gone = server.socket_path();
        }
        // Both names lead to the same dead socket, so neither kind of request can be answered.
        set_llm_endpoints(gone, gone);
    }
    // The text to format is in the last message. A body that is not JSON gives a marker string, so
    // the caller's comparison fails readably instead of throwing.
    static std::string user_message_of(const q::testing::StubRequest& request) {
        const auto body = json::parse_strict(request.body);
        return body ? body->at("messages").back().at("content").get<std::string>() : std::string("(not JSON)");
    }

    StubServer fast_, quality_;
    LlmEndpoints saved_;
    AllLines lines_;
};

TEST_F(PipelineAgainstStub, StructuredPassRunsOnCuesAndSendsTheDisfluencyOutput) {
    // Without a spoken list cue the rules do the whole job and no server is asked.
    EXPECT_EQ(format_dictation("buy milk and eggs", kStructured), "Buy milk and eggs.");
    EXPECT_TRUE(fast_.requests().empty());

    // The scripted answer tests the clean-up after the model: the leading label must go, and "ten
    // pm" must still become "10pm".
    fast_.push({200, StubServer::chat_answer("Formatted Text: 1. Apples\n2. Pears at ten pm")});
    EXPECT_EQ(format_dictation("um number one apples number two pears at ten pm", kStructured),
              "1. Apples\n2. Pears at 10pm");
    ASSERT_EQ(fast_.requests().size(), 1u);
    // The model gets the text with "um" removed but the time still in words, which shows that the
    // number rules run after the answer and not before the request.
    EXPECT_EQ(user_message_of(fast_.requests()[0]),
              "Raw ASR transcript:\n---\nNumber one apples number two pears at ten pm\n---\n\nReturn only the cleaned "
              "transcript:");
    EXPECT_TRUE(quality_.requests().empty());
    EXPECT_TRUE(lines_.take().empty());
}

TEST_F(PipelineAgainstStub, EveryStructuredFailureFallsBackToTheRulesWithOneLogLine) {
    const std::string spoken = "number one apples number two pears";
    // Computed rather than written out, so the test demands equality with the light mode and need
    // not change when the rules do.
    const std::string rules_text = format_dictation(spoken, {PolishKind::light, ""});
    // Generous enough that an answer on a busy machine is not taken for a time-out.
    ::setenv("QUILLOMAT_LLM_TIMEOUT_MS", "500", 1);
    struct Case {
        const char* label;
        StubReply reply;
        const char* reason;  // what the log line must say inside its parentheses (a prefix of it)
    };
    // The failures fall into three groups: a bad reply, a limit of 500 ms running out (2500 ms of
    // delay, or a stalled body), and a well-formed answer that is unusable. The last row answers
    // 34 spoken characters with 400.
    const std::vector<Case> cases = {
        {"error status", {503, "busy"}, "local LLM error 503 Service Unavailable: busy"},
        {"missing content", {200, R"({"choices":[]})"}, "missing content in local LLM response"},
        {"not JSON", {200, "<html>"}, "error decoding response body: "},
        {"time limit", {200, StubServer::chat_answer("late"), 2500ms}, "error sending request for url ("},
        {"stalled body", {200, StubServer::chat_answer("half of it"), 0ms, true}, "error sending request for url ("},
        {"fence only", {200, StubServer::chat_answer("```\n```")}, "local LLM formatter returned unusable text"},
        {"far too long", {200, StubServer::chat_answer(std::string(400, 'x'))}, "local LLM formatter returned unusable text"},
    };
    for (const auto& c : cases) {
        fast_.push(c.reply);
        EXPECT_EQ(format_dictation(spoken, kStructured), rules_text) << c.label;
        // Emptying the sink for each case means a line left by one case cannot satisfy the next.
        const auto logged = lines_.take();
        ASSERT_EQ(logged.size(), 1u) << c.label;
        // The start and end are checked separately because some reasons go on with text that
        // varies, such as the request's address.
        const std::string start = std::string("[quillomat] structured formatter failed (") + c.reason;
        EXPECT_TRUE(logged[0].starts_with(start)) << c.label << ": " << logged[0];
        EXPECT_TRUE(logged[0].ends_with("); falling back to light")) << logged[0];
    }

    no_server_anywhere();
    EXPECT_EQ(format_dictation(spoken, kStructured), rules_text);
    const auto logged = lines_.take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("onnect"), std::string::npos) << logged[0];
}

// Before this run's servers are published (they are still starting, or none was started) every pass falls
// back to the rules at once, with its usual log line, and nothing is sent anywhere.
TEST_F(PipelineAgainstStub, BeforeTheServersArePublishedEveryPassFallsBackToTheRules) {
    set_llm_endpoints("", "");
    const std::string spoken = "number one apples number two pears";
    EXPECT_EQ(format_dictation(spoken, kStructured), format_dictation(spoken, {PolishKind::light, ""}));
    EXPECT_EQ(format_dictation("um the the invoice is ten percent", {PolishKind::activity, "email"}),
              "The invoice is 10%.");
    // A failed style is still a success for the caller here: the result holds the rule-based text,
    // and the failure shows only in the log.
    EXPECT_EQ(reformat_text("um the the invoice is ten percent", "notes"),
              std::string("The invoice is 10%."));
    // With both endpoints equal the warm-up makes one attempt, for email, which is why one warm-up
    // line is expected below and not two.
    warm_compose();
    // The whole list is compared in call order, so an extra line from the light pass would fail
    // the test too.
    EXPECT_EQ(
        lines_.take(),
        (std::vector<std::string>{
            "[quillomat] structured formatter failed (no language-model server is running); falling back to "
            "light",
            "[quillomat] compose (email) failed (no language-model server is running); falling back to light",
            "[quillomat] compose (notes) failed (no language-model server is running); falling back to light",
            "[quillomat] compose warm-up skipped (email): no language-model server is running"}));
    EXPECT_TRUE(fast_.requests().empty());
    EXPECT_TRUE(quality_.requests().empty());
}

TEST_F(PipelineAgainstStub, ActivityModeComposesOrFallsBackToTheLightText) {
    // The scripted answer keeps "ten percent" in words; the expected 10% shows that the number
    // rules also run on composed text.
    quality_.push({200, StubServer::chat_answer("Hi Ann,\n\nThe invoice is ten percent.")});
    EXPECT_EQ(format_dictation("um hi ann the invoice is ten percent", {PolishKind::activity, "email"}),
              "Hi Ann,\n\nThe invoice is 10%.");
    ASSERT_EQ(quality_.requests().size(), 1u);
    EXPECT_EQ(user_message_of(quality_.requests()[0]),
              "<transcript>\nHi ann the invoice is ten percent\n</transcript>\n\nFormat the transcript as the message:");

    // White space alone gives an empty result before any request is made.
    EXPECT_EQ(format_dictation(" \n\t", {PolishKind::activity, "notes"}), "");
    EXPECT_TRUE(fast_.requests().empty());

    no_server_anywhere();
    // The fall-back is cleaned text, not the raw input: the filler and the doubled "the" are gone
    // and the number is converted.
    EXPECT_EQ(format_dictation("um the the invoice is ten percent", {PolishKind::activity, "email"}),
              "The invoice is 10%.");
    const auto logged = lines_.take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("[quillomat] compose (email) failed (error sending request for url (")) << logged[0];
    EXPECT_TRUE(logged[0].ends_with("); falling back to light")) << logged[0];
}

TEST_F(PipelineAgainstStub, ReformatTextPicksTheStyleAndFormatsTheRawText) {
    quality_.push({200, StubServer::chat_answer("Hi Ann, lunch at noon?")});
    // Style names are matched without regard to case or surrounding spaces, as "Email", " notes "
    // and " AUTO " show.
    EXPECT_EQ(reformat_text("hi ann lunch at noon", "Email"), std::string("Hi Ann, lunch at noon?"));
    EXPECT_EQ(quality_.requests().size(), 1u);

    fast_.push({200, StubServer::chat_answer("- Milk\n- Eggs")});
    EXPECT_EQ(reformat_text("milk eggs", " notes "), std::string("- Milk\n- Eggs"));

    ::setenv("QUILLOMAT_STRUCTURED_POLICY", "Always ", 1);
    // This sentence has no list cue, so it is the policy set above that sends it to the model. The
    // policy value is written with a capital and a trailing space, and must be accepted like that.
    fast_.push({200, StubServer::chat_answer("Meet at ten pm.")});
    EXPECT_EQ(reformat_text("meet at ten pm", " AUTO "), std::string("Meet at 10pm."));
    EXPECT_EQ(fast_.requests().size(), 2u);
    ::unsetenv("QUILLOMAT_STRUCTURED_POLICY");

    // Raw returns the input untouched, spaces included, whereas verbatim on the next line still
    // drops the filler and the repeated word.
    EXPECT_EQ(reformat_text("  um raw  ", "RAW"), std::string("  um raw  "));
    EXPECT_EQ(reformat_text("um the the cat", "verbatim"), std::string("The cat."));
    // The error repeats the style exactly as given, with its leading space, and not in its trimmed
    // form.
    EXPECT_EQ(reformat_text("x", " Poem"), q::fail("unknown style:  Poem"));
    // One email, one notes and one auto request make three; the raw, verbatim and unknown styles
    // added none.
    EXPECT_EQ(fast_.requests().size() + quality_.requests().size(), 3u);

    no_server_anywhere();
    EXPECT_EQ(reformat_text("um the the invoice is ten percent", "email"), std::string("The invoice is 10%."));
}

// restyle_text returns the text together with an optional reason. The reason is how a caller tells
// a styled result from a fall-back, which reformat_text does not reveal.
TEST_F(PipelineAgainstStub, RestyleSaysWhenTheRuleBasedTextStandsInForTheStyle) {
    // The rules' text for the input, which every failed pass falls back to.
    const std::string input = "um the the invoice is ten percent";
    const std::string rules = "The invoice is 10%.";
    // Confirms the written-out text against the current rules first, so a change in the rules
    // stops the test here and not in every fall-back case.
    ASSERT_EQ(reformat_text(input, "light"), rules);

    struct Case {
        const char* label;
        // Run just before the call, to queue a reply, set the policy or take the servers away.
        std::function<void()> script;
        const char* style;
        std::string text;
        std::optional<std::string> reason_start;  // nullopt: the style was applied
    };
    // The last case has to stay last: it repoints both endpoints at a dead socket and nothing
    // restores them before TearDown.
    const std::vector<Case> cases = {
        {"email answered", [&] { quality_.push({200, StubServer::chat_answer("Hi, the invoice is 10%.")}); }, "email",
         "Hi, the invoice is 10%.", std::nullopt},
        {"email refused by the server", [&] { quality_.push({500, "{}"}); }, "email", rules, "local LLM error 500"},
        {"notes answered with nothing", [&] { fast_.push({200, StubServer::chat_answer("   ")}); }, "notes", rules, ""},
        {"structured pass failing",
         [&] {
             ::setenv("QUILLOMAT_STRUCTURED_POLICY", "always", 1);
             // The policy set above makes the auto style ask the fast server even for this plain
             // sentence, so the scripted error is the one it meets.
             fast_.push({500, "{}"});
         },
         "auto", rules, "local LLM error 500"},
        {"light asks no model", [] {}, "light", rules, std::nullopt},
        {"raw asks no model", [] {}, "raw", input, std::nullopt},
        {"nothing but white space asks no model", [] {}, "email", "", std::nullopt},
        {"no server anywhere", [&] { no_server_anywhere(); }, "email", rules, "error sending request for url ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.script();
        // The white-space case is recognised by its label, so the label must be changed here and
        // in the table together.
        const std::string raw = std::string(c.label) == "nothing but white space asks no model" ? " \n\t" : input;
        auto restyled = restyle_text(raw, c.style);
        ::unsetenv("QUILLOMAT_STRUCTURED_POLICY");
        ASSERT_TRUE(restyled) << restyled.error();
        EXPECT_EQ(restyled->text, c.text);
        // Both must be present or both absent. Stopping here on a mismatch also guards the
        // dereference below.
        ASSERT_EQ(restyled->fallback_reason.has_value(), c.reason_start.has_value())
            << restyled->fallback_reason.value_or("(applied)");
        if (c.reason_start) {
            EXPECT_TRUE(restyled->fallback_reason->starts_with(*c.reason_start)) << *restyled->fallback_reason;
            // A matching prefix does not by itself show that the reason says anything.
            EXPECT_FALSE(restyled->fallback_reason->empty());
        }
    }
    // An unknown style is an error, not a fall-back with a reason.
    EXPECT_EQ(restyle_text("x", " Poem"), q::fail("unknown style:  Poem"));
}

TEST_F(PipelineAgainstStub, WarmUpSendsOneComposePerServer) {
    struct Case {
        const char* label;
        bool two_servers;
        std::optional<std::string> default_activity;
        const char* polish_mode;  // nullptr: unset
        bool verbatim;
        // The profiles each server should be asked to warm, named by the words its instruction
        // uses for them.
        std::vector<std::string> quality_profiles, fast_profiles;
    };
    // With two servers, quality warms the email message and fast warms the notes, and a chosen
    // default replaces the one on its own server: journal changes fast, clinical changes quality.
    // A single server gets one request, for the default or else for the message. The variable
    // outranks the setting, so "chat" wins over legal and "light" cancels journal. Verbatim mode
    // warms nothing.
    const std::vector<Case> cases = {
        {"two servers, nothing chosen", true, std::nullopt, nullptr, false, {"message"}, {"bullet-point notes"}},
        {"two servers, journal", true, "journal", nullptr, false, {"message"}, {"journal entry"}},
        {"two servers, clinical", true, "Clinical", nullptr, false, {"clinical note"}, {"bullet-point notes"}},
        {"one server, legal", false, "legal-note", nullptr, false, {}, {"file note"}},
        {"one server, nothing chosen", false, std::nullopt, nullptr, false, {}, {"message"}},
        {"variable light ignores the default", true, "journal", "light", false, {"message"}, {"bullet-point notes"}},
        {"variable names casual", true, "legal", "chat", false, {"message"}, {"chat message"}},
        {"verbatim", true, "journal", nullptr, true, {}, {}},
    };
    for (const auto& c : cases) {
        // New stubs for each case start with no recorded requests. In the one-server cases both
        // endpoints name the fast stub, and the quality stub must stay unused.
        StubServer fast, quality;
        set_llm_endpoints(fast.socket_path(), (c.two_servers ? quality : fast).socket_path());
        ASSERT_TRUE(q::settings::update_settings([&](q::settings::Settings& s) {
            s.defaultActivity = c.default_activity;
            s.verbatimMode = c.verbatim;
        }));
        if (c.polish_mode) ::setenv("QUILLOMAT_POLISH_MODE", c.polish_mode, 1);
        else ::unsetenv("QUILLOMAT_POLISH_MODE");
        // Drops whatever changing the settings may have logged, so that the warm-up's lines alone
        // are counted.
        lines_.take();
        warm_compose();
        auto instructions = [](StubServer& s) {
            std::vector<std::string> out;
            for (const auto& r : s.requests()) {
                const std::string m = user_message_of(r);
                EXPECT_TRUE(m.starts_with("<transcript>\nwarm up\n</transcript>\n\nFormat the transcript ")) << m;
                // Cuts out the words between " as the " or " as " and the final colon. An ending
                // of " as the message:" is 16 characters, so 16 - 9 = 7 are kept, "message"; " as
                // bullet-point notes:" is 23, so 23 - 5 = 18 are kept. The longer pattern is tried
                // first, or the article would stay in the result.
                const std::size_t as = m.find(" as the "), as2 = m.find(" as ");
                out.push_back(as != std::string::npos ? m.substr(as + 8, m.size() - as - 9)
                                                      : m.substr(as2 + 4, m.size() - as2 - 5));
            }
            return out;
        };
        EXPECT_EQ(instructions(quality), c.quality_profiles) << c.label;
        EXPECT_EQ(instructions(fast), c.fast_profiles) << c.label;
        const auto logged = lines_.take();
        // One line for each request sent, whichever server took it.
        EXPECT_EQ(logged.size(), c.quality_profiles.size() + c.fast_profiles.size()) << c.label;
        for (const auto& l : logged) EXPECT_TRUE(l.starts_with("[quillomat] compose cache warmed (")) << l;
    }
}

TEST_F(PipelineAgainstStub, WarmUpErrorsAreLoggedAndDoNotStopTheNext) {
    quality_.push({500, "boom"});
    warm_compose();
    EXPECT_EQ(quality_.requests().size(), 1u);
    EXPECT_EQ(fast_.requests().size(), 1u);
    const auto logged = lines_.take();
    // Email comes first and its failure is final, as the single quality request shows; the notes
    // are then warmed all the same.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "[quillomat] compose warm-up skipped (email): local LLM error 500 Internal Server Error: boom");
    // The elapsed time varies from run to run, so just the text around it is compared.
    EXPECT_TRUE(logged[1].starts_with("[quillomat] compose cache warmed (notes) in ")) << logged[1];
    EXPECT_TRUE(logged[1].ends_with("ms")) << logged[1];
}

TEST_F(PipelineAgainstStub, WaitServerReadyKeepsProbingUntilA2xx) {
    // The stub answers the health probes in order: 503 keeps the wait going, 204 ends it.
    fast_.push({503, ""});
    fast_.push({503, ""});
    fast_.push({204, ""});
    EXPECT_TRUE(wait_socket_ready(fast_.socket_path(), q::testing::kWorkDeadline.count()));
    const auto probes = fast_.requests();
    ASSERT_EQ(probes.size(), 3u);
    for (const auto& p : probes) {
        EXPECT_EQ(p.method, "GET");
        EXPECT_EQ(p.path, "/health");
    }
    quality_.set_fallback({500, ""});
    EXPECT_FALSE(wait_socket_ready(quality_.socket_path(), 1));
    EXPECT_GE(quality_.requests().size(), 2u);
}

// The servers are planned once per process: a second engine load starts nothing and logs nothing.
TEST_F(PipelineAgainstStub, SidecarsStartOncePerProcess) {
    ::setenv("QUILLOMAT_RESOURCE_DIR", (root_ / "empty-resources").c_str(), 1);
    // The resource folder exists but is empty, so the lookup finds no server program in it and no
    // process is started.
    std::filesystem::create_directories(root_ / "empty-resources");
    start_sidecars();
    start_sidecars();
    ::unsetenv("QUILLOMAT_RESOURCE_DIR");
    const auto logged = lines_.take();
    // Two calls leave one line. Since the planning happens once per process, this test must make
    // the first call; an earlier one elsewhere in the same run would already have used up the
    // line.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "[quillomat] bundled llama-server not found; compose will fall back to light");
    EXPECT_FALSE(quality_model_ready());
    EXPECT_EQ(llm_endpoints().fast, fast_.socket_path());  // endpoints left as they were
}

}  // namespace
}  // namespace q::formatting
