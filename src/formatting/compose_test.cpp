/*
 * Checks the requests built for the local model without sending one: the text and order of the
 * messages, the limits taken from the environment, and the start of the serialized body. The
 * structured request from the formatting header is tested beside the compose request, because both
 * read similar variables but apply different defaults and bounds. Expected texts are written out
 * in full or compared at their ends, so a change of prompt wording shows up here.
 */
#include "formatting/compose.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "formatting/format.h"
#include "settings/store_test_support.h"

namespace q::formatting {
namespace {

// Adds loaded settings to the base fixture's store and clears the example source and variables
// that these tests may have set, before the base class tears down.
class ComposeRequest : public q::settings::testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        q::settings::load_settings();
    }
    void TearDown() override {
        // The source is global and one test installs a lambda that refers to a local variable, so
        // it has to be removed before another test builds a request.
        set_formatter_examples_source(nullptr);
        for (const char* v : {"QUILLOMAT_COMPOSE_MAX_TOKENS", "QUILLOMAT_COMPOSE_TIMEOUT_MS", "QUILLOMAT_LLM_MAX_TOKENS",
                              "QUILLOMAT_LLM_TIMEOUT_MS", "QUILLOMAT_FORMATTER_PROMPT", "QUILLOMAT_LLM_MODEL"})
            ::unsetenv(v);
        StoreTest::TearDown();
    }
    // A failed ASSERT in this helper returns from the helper alone; the calling test carries on.
    static void set_vocabulary(std::vector<std::string> terms) {
        ASSERT_TRUE(q::settings::update_settings([&](q::settings::Settings& s) { s.customVocabulary = terms; }));
    }
};

TEST_F(ComposeRequest, SystemMessageIsPreambleProfileAndVocabulary) {
    const ActivityProfile& notes = *find_activity_profile("notes");
    ChatCompletionRequest r = build_chat_request("hello", "m", notes);
    EXPECT_EQ(r.messages.at(0).role, "system");
    // No vocabulary has been set yet, so the message must end with the profile's prompt and have
    // no trailing separator.
    EXPECT_EQ(r.messages.at(0).content, std::string(kComposePreamble) + "\n\n" + std::string(notes.systemPrompt));

    set_vocabulary({"A", "B"});
    r = build_chat_request("hello", "m", notes);
    const std::string expected_tail =
        "\n\nKnown names and terms: A, B. Speech-to-text often mis-spells these. If a word or short phrase in the "
        "transcript sounds like one of them (e.g. \"malice\" for \"Alyce\", \"cooper netties\" for \"Kubernetes\"), "
        "replace it with the exact spelling listed here. Only fix clear phonetic matches to this list \u2014 leave "
        "every other word exactly as spoken.";
    EXPECT_EQ(r.messages.at(0).content,
              std::string(kComposePreamble) + "\n\n" + std::string(notes.systemPrompt) + expected_tail);
}

TEST_F(ComposeRequest, MessagesAreExamplesThenPersonalPairsThenTheDictation) {
    const ActivityProfile& notes = *find_activity_profile("notes");
    ChatCompletionRequest r = build_chat_request("buy milk", "the-model", notes);
    ASSERT_EQ(r.messages.size(), 8u);  // system, three example pairs, the dictation
    EXPECT_EQ(r.messages[1].role, "user");
    EXPECT_EQ(r.messages[1].content, "<transcript>\n" + std::string(notes.examples[0].input) +
                                         "\n</transcript>\n\nFormat the transcript as bullet-point notes:");
    EXPECT_EQ(r.messages[2].role, "assistant");
    EXPECT_EQ(r.messages[2].content, notes.examples[0].output);
    // Index 7 follows the system message and three pairs, 1 + 3 * 2 = 7. Once two personal pairs
    // are added the dictation moves to index 11.
    EXPECT_EQ(r.messages[7].content, "<transcript>\nbuy milk\n</transcript>\n\nFormat the transcript as bullet-point notes:");

    // Records the number requested, so that asking for two and cutting the answer to two are
    // checked separately.
    std::size_t asked = 0;
    set_formatter_examples_source([&](std::size_t n) {
        asked = n;
        return std::vector<FormatterExample>{{"raw one", "Target one."}, {"raw two", "Target two."}, {"raw 3", "T3"}};
    });
    r = build_chat_request("buy milk", "the-model", notes);
    EXPECT_EQ(asked, 2u);
    ASSERT_EQ(r.messages.size(), 12u);  // a source that gives more than asked is cut to two pairs
    EXPECT_EQ(r.messages[7].content, "<transcript>\nraw one\n</transcript>\n\nFormat the transcript as bullet-point notes:");
    EXPECT_EQ(r.messages[8].role, "assistant");
    EXPECT_EQ(r.messages[8].content, "Target one.");
    EXPECT_EQ(r.messages[10].content, "Target two.");
    EXPECT_EQ(r.messages[11].content, "<transcript>\nbuy milk\n</transcript>\n\nFormat the transcript as bullet-point notes:");

    // The serialized form fixes the order of the keys and the way the temperature is written,
    // which the checks on the request's fields cannot show.
    const std::string body = serialize_request(r);
    EXPECT_TRUE(body.starts_with("{\"model\":\"the-model\",\"temperature\":0.0,\"max_tokens\":512,\"cache_prompt\":true,"
                                 "\"messages\":[{\"role\":\"system\",\"content\":\"You format voice dictation"))
        << body.substr(0, 160);
}

TEST_F(ComposeRequest, TimeAndTokenLimitsFollowTheVariables) {
    struct Case {
        const char* value;  // nullptr: unset
        std::uint64_t compose_ms, compose_tokens, structured_ms, structured_tokens;
    };
    // One string is given to four variables, so a row shows four sets of bounds at once. "500" is
    // raised to 1000 ms for compose, kept as 500 compose tokens and 500 structured ms, and lowered
    // to 256 structured tokens. A leading plus is accepted, a leading space is not. A number too
    // long to parse gives the defaults, whereas "120000" parses and is held to the upper bounds.
    const std::vector<Case> cases = {
        {nullptr, 15000, 512, 350, 64},
        {"500", 1000, 500, 500, 256},
        {"50", 1000, 64, 100, 50},
        {"120000", 60000, 1024, 10000, 256},
        {"+2000", 2000, 1024, 2000, 256},
        {"15s", 15000, 512, 350, 64},
        {"abc", 15000, 512, 350, 64},
        {" 500", 15000, 512, 350, 64},
        {"-5", 15000, 512, 350, 64},
        {"", 15000, 512, 350, 64},
        {"99999999999999999999999", 15000, 512, 350, 64},
        {"8", 1000, 64, 100, 16},
    };
    for (const auto& c : cases) {
        for (const char* v : {"QUILLOMAT_COMPOSE_TIMEOUT_MS", "QUILLOMAT_COMPOSE_MAX_TOKENS", "QUILLOMAT_LLM_TIMEOUT_MS",
                              "QUILLOMAT_LLM_MAX_TOKENS"}) {
            if (c.value) ::setenv(v, c.value, 1);
            else ::unsetenv(v);
        }
        const std::string label = c.value ? c.value : "(unset)";
        EXPECT_EQ(compose_time_limit().count(), static_cast<long long>(c.compose_ms)) << label;
        EXPECT_EQ(compose_max_tokens(), c.compose_tokens) << label;
        // Confirms that the token limit reaches the request and is not just returned by its own
        // function.
        EXPECT_EQ(build_chat_request("x", "m", *find_activity_profile("email")).max_tokens, c.compose_tokens) << label;
        EXPECT_EQ(structured_time_limit().count(), static_cast<long long>(c.structured_ms)) << label;
        EXPECT_EQ(build_structured_request("x").max_tokens, c.structured_tokens) << label;
    }
}

TEST_F(ComposeRequest, StructuredRequestCarriesTheChosenPromptAndTheDisfluencyOutput) {
    ::setenv("QUILLOMAT_LLM_MODEL", "fast-model", 1);
    ChatCompletionRequest r = build_structured_request("send it home");
    EXPECT_EQ(r.model, "fast-model");
    // The flag is optional and left unset here; the later search of the body checks that the key
    // is then omitted, not written as false.
    EXPECT_FALSE(r.cache_prompt.has_value());
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_TRUE(r.messages[0].content.starts_with("You are Quillomat's local dictation cleaner.\n\nOutput only"));
    EXPECT_EQ(r.messages[1].content, "Raw ASR transcript:\n---\nsend it home\n---\n\nReturn only the cleaned transcript:");
    EXPECT_EQ(serialize_request(r).find("cache_prompt"), std::string::npos);

    struct Case {
        const char* value;
        bool detailed;
    };
    // The word is matched without regard to case but otherwise exactly, so padding or a shortened
    // word does not select the detailed prompt.
    for (const Case& c : std::vector<Case>{{"detailed", true}, {"DeTaIlEd", true}, {" detailed", false},
                                           {"detailed ", false}, {"detail", false}}) {
        ::setenv("QUILLOMAT_FORMATTER_PROMPT", c.value, 1);
        const std::string system = build_structured_request("x").messages[0].content;
        EXPECT_EQ(system.starts_with("You are Quillomat's local English dictation formatter.\n\nYour job"), c.detailed)
            << c.value;
        if (c.detailed) {
            EXPECT_TRUE(system.ends_with("intent.\n\nReturn only the cleaned transcript.")) << c.value;
            // Counting line breaks catches a line lost or added in the middle of the prompt, which
            // the checks on its beginning and end would miss.
            EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 37);
        }
    }
}

}  // namespace
}  // namespace q::formatting
