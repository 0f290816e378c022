/*
 * Tests the formatter from the outside: tables of transcripts and expected text for the raw and
 * light modes, then the structured and activity modes with a scripted model in place of the
 * server. For the latter a fixture installs the scripted passes and a log sink; a test sets the
 * reply, formats a text and inspects the recorded requests and error lines. The script's state is
 * static, so the fixture resets it before each test. The check of model replies is also tested
 * directly, without the pipeline.
 */
#include "formatting/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/log.h"

namespace q::formatting {
namespace {

const PolishMode kRaw{PolishKind::raw, ""};
const PolishMode kLight{PolishKind::light, ""};
const PolishMode kStructured{PolishKind::structured, ""};
// The name is passed on to the compose pass, so it shows up again in the recorded requests and in
// the log line.
const PolishMode kEmail{PolishKind::activity, "email"};

struct TextCase {
    const char* input;
    const char* expected;
};

// Fillers, doubled words, outer blanks and number words must all survive, since raw mode returns
// before any step runs.
TEST(FormatDictation, RawReturnsTheTextUnchanged) {
    for (const char* text : {"  um the the cat  ", "", "\t\n", "ten pm"}) EXPECT_EQ(format_dictation(text, kRaw), text);
}

// Each row passes through disfluency removal, the rules and entity normalisation, so a change in
// any of them can break it. In the invoice row the filler and the second "the" go, a capital and a
// full stop are added, and the amount becomes $2,500. Rows such as "had had" and "really really"
// guard against removing too much.
TEST(FormatDictation, LightRunsTheRulesEndToEnd) {
    const std::vector<TextCase> cases = {
        {"um so i think we should meet at ten thirty p.m. on may fifth", "So I think we should meet at 10:30pm on 5 May."},
        {"uh the the invoice is two thousand five hundred dollars", "The invoice is $2,500."},
        {"we grew by fifty percent , really really", "We grew by 50%, really really."},
        {"by then I had had enough", "By then I had had enough."},
        {"meet me at the office. no, actually the cafe at ten pm", "Meet me at the cafe at 10pm."},
        {"uh first line\nthe the second line", "First line the second line."},
        {"um", ""},
        {"   ", ""},
        {"", ""},
        {"it was ten thirty dollars", "It was ten thirty dollars."},
        {"call five five five one two one two", "Call five five five one two one two."},
        // an abbreviation's full stop starts no sentence, also once "p.m." is written "pm"
        {"I'll call you at 10:30 p.m. tomorrow", "I'll call you at 10:30pm tomorrow."},
        {"call me at ten p.m. tonight", "Call me at 10pm tonight."},
        {"we use apples vs. oranges", "We use apples vs. oranges."},
        {"I saw a, a cat", "I saw a cat."},
        {"h t t p colon slash slash w w w dot example dot com", "H t t p colon slash slash w w w dot example dot com."},
        {"dot dot dot", "Dot dot dot."},
        {"meet me at the office no actually at the cafe", "Meet me at the cafe."},
        {"the word is d a i l y", "The word is d a i l y."},
    };
    // The input is printed on failure because the loop carries on after a mismatch, and the line
    // number alone would not tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(format_dictation(c.input, kLight), c.expected) << c.input;
}

// Through every rule of the light mode, numbers and spelled letters come out as they were said: as the right figure
// where the rules are sure, else as the spoken words.
TEST(FormatDictation, LightNeverWritesAWrongFigure) {
    // Many rows sit close to a phrase that is converted. "twenty five dollars" becomes $25, but in
    // "twenty. five dollars" a sentence ends between the numbers, so they must not be joined.
    const std::vector<TextCase> cases = {
        {"in twenty twenty we moved", "In twenty twenty we moved."},
        {"it was the year twenty twenty one", "It was the year twenty twenty one."},
        {"meet at ten ten p.m.", "Meet at 10:10pm."},
        {"sixty sixty split", "Sixty sixty split."},
        {"the code is one o o seven", "The code is one o o seven."},
        {"go to w w w dot example dot com", "Go to w w w dot example dot com."},
        {"B B C news", "B B C news."},
        {"it is spelled a n n", "It is spelled a n n."},
        {"I paid two point five dollars", "I paid two point five dollars."},
        {"it costs one point five million dollars", "It costs one point five million dollars."},
        {"three point five percent", "Three point five percent."},
        {"a hundred and fifty dollars", "A hundred and fifty dollars."},
        {"I have twenty. five dollars is enough", "I have twenty. Five dollars is enough."},
        {"the screw is 5 mm long", "The screw is 5 mm long."},
        {"meet at 10:30 p.m.", "Meet at 10:30pm."},  // capitalising after "p." must not break the time
        {"the user may first need to log in", "The user may first need to log in."},
        {"which one am I supposed to use", "Which one am I supposed to use."},
        {"uh I I think it is twenty five dollars", "I think it is $25."},
        // both ends of a range get the scale and unit said once
        {"it costs two to three million dollars", "It costs $2,000,000 to $3,000,000."},
        {"we expect ten to fifteen percent growth", "We expect 10% to 15% growth."},
        {"the call is from two to three thirty p.m. on friday", "The call is from 2pm to 3:30pm on friday."},
    };
    for (const auto& c : cases) EXPECT_EQ(format_dictation(c.input, kLight), c.expected) << c.input;
}

TEST(FormatDictation, RepairsBrokenUtf8BeforeTheRules) {
    // C3 opens a two-byte sequence, but the blank after it cannot continue one. Only that byte is
    // replaced, by EF BF BD, and the blank stays. Raw mode passes the broken byte through.
    EXPECT_EQ(format_dictation("caf\xC3 ok", kLight), "Caf\xEF\xBF\xBD ok.");
    EXPECT_EQ(format_dictation("caf\xC3 ok", kRaw), "caf\xC3 ok");
}

// Records the requests the pipeline makes and answers with a scripted reply.
struct ScriptedModel {
    // All members are static because a pass is a plain function pointer and cannot carry an
    // object. The state therefore outlives a test and has to be cleared in SetUp.
    static inline std::mutex mutex;
    static inline std::vector<std::string> structured_requests;
    static inline std::vector<std::string> compose_requests;
    // Shared by both passes and kept until a test sets another, so a test that changes it affects
    // all its later calls.
    static inline Result<std::string> reply = q::fail("connection refused");

    static Result<std::string> structured(std::string_view cleaned) {
        std::lock_guard lock(mutex);
        structured_requests.emplace_back(cleaned);
        return reply;
    }
    static Result<std::string> compose(std::string_view cleaned, std::string_view activity) {
        std::lock_guard lock(mutex);
        // Joined into one string so that a single comparison checks both the profile name and the
        // text.
        compose_requests.push_back(std::string(activity) + ":" + std::string(cleaned));
        return reply;
    }
};

struct CapturedLog : q::log::Sink {
    std::vector<std::string> lines;
    void line(bool is_error, std::string_view text) override {
        // Other lines are dropped, so the tests can count failures exactly whatever else is
        // logged.
        if (is_error) lines.emplace_back(text);
    }
};

class LanguageModelModes : public ::testing::Test {
protected:
    // The policy variable is cleared first: a value inherited from the shell, such as "always",
    // would cause requests in the rows that expect none.
    void SetUp() override {
        ::unsetenv("QUILLOMAT_STRUCTURED_POLICY");
        ScriptedModel::structured_requests.clear();
        ScriptedModel::compose_requests.clear();
        ScriptedModel::reply = q::fail("connection refused");
        install_language_model_passes({ScriptedModel::structured, ScriptedModel::compose});
        q::log::set_sink(&log_);
    }
    void TearDown() override {
        // The sink is a member of the fixture, so it must be detached before the fixture is
        // destroyed, or later log calls would use a dangling pointer.
        q::log::set_sink(nullptr);
        // Leaves both passes unset, not the local client's, so a later test outside this fixture
        // cannot send a request to a server.
        install_language_model_passes({});
        ::unsetenv("QUILLOMAT_STRUCTURED_POLICY");
    }
    CapturedLog log_;
};

TEST_F(LanguageModelModes, StructuredAsksOnlyOnCues) {
    struct Case {
        const char* text;
        bool asks;
    };
    // The rows come in near pairs: a correction that the rules resolve needs no model, while one
    // that leaves " actually " in their output does. "Bullet Point milk" shows that case is
    // ignored.
    const std::vector<Case> cases = {
        {"buy milk and eggs", false},
        {"number one buy milk number two eggs", true},
        {"Bullet Point milk", true},
        {"send it to the office no actually home", false},  // the rules resolved it: no cue left in their text
        {"send the report no actually email it", true},  // no preposition nor article, so " actually " is left
        {"send the report no actually the summary", false},   // the article anchors the correction
        {"meet me at the office no actually at the cafe", false},  // as does the preposition said again
        {"actually that is fine", false},                   // a cue at the very start does not count
        {"i mean it sorry", false},                          // at the end neither
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the count below belongs to this text alone. The scripted reply
        // stays a failure, which does not matter as only requests are counted.
        ScriptedModel::structured_requests.clear();
        format_dictation(c.text, kStructured);
        EXPECT_EQ(ScriptedModel::structured_requests.size(), c.asks ? 1u : 0u) << c.text;
    }
}

TEST_F(LanguageModelModes, StructuredPolicyAlwaysAsks) {
    // The odd case, blank and tab are deliberate: the value is trimmed and lowered before it is
    // compared.
    for (const char* policy : {"Always ", "aggressive", "\tALL"}) {
        ::setenv("QUILLOMAT_STRUCTURED_POLICY", policy, 1);
        ScriptedModel::structured_requests.clear();
        // Contains no cue, so a request can only come from the policy.
        format_dictation("uh buy milk", kStructured);
        // An assertion that ends the test, because the next line reads element 0.
        ASSERT_EQ(ScriptedModel::structured_requests.size(), 1u) << policy;
        EXPECT_EQ(ScriptedModel::structured_requests[0], "Buy milk");  // the disfluency output, not the rules'
    }
    ::setenv("QUILLOMAT_STRUCTURED_POLICY", "sometimes", 1);
    // An unknown policy word falls back to the cues, and this text has none.
    ScriptedModel::structured_requests.clear();
    format_dictation("buy milk", kStructured);
    EXPECT_TRUE(ScriptedModel::structured_requests.empty());
}

TEST_F(LanguageModelModes, StructuredUsesTheAcceptedReplyOrFallsBack) {
    ::setenv("QUILLOMAT_STRUCTURED_POLICY", "always", 1);
    // The label matches in spite of its capitals and is cut off, leaving "Meet at ten pm."; entity
    // normalisation then writes 10pm.
    ScriptedModel::reply = std::string("Formatted Text: Meet at ten pm.");
    EXPECT_EQ(format_dictation("meet at ten pm", kStructured), "Meet at 10pm.");
    EXPECT_TRUE(log_.lines.empty());

    ScriptedModel::reply = q::fail("connection refused");
    EXPECT_EQ(format_dictation("number one meet at ten pm", kStructured), "Number one meet at 10pm.");
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "[quillomat] structured formatter failed (connection refused); falling back to light");

    // Here the request succeeds but the reply is empty once its fences are gone, so it takes the
    // same fallback as a refused connection and adds a second log line.
    ScriptedModel::reply = std::string("```\n```");
    EXPECT_EQ(format_dictation("meet at ten pm", kStructured), "Meet at 10pm.");
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines[1],
              "[quillomat] structured formatter failed (local LLM formatter returned unusable text); falling back to "
              "light");
}

// With the policy on always, the cues cannot be what prevents a request, so this exercises the
// checks for blank text themselves.
TEST_F(LanguageModelModes, StructuredMakesNoRequestForEmptyText) {
    ::setenv("QUILLOMAT_STRUCTURED_POLICY", "always", 1);
    for (const char* text : {"um", "  ", ""}) EXPECT_EQ(format_dictation(text, kStructured), "") << text;
    EXPECT_TRUE(ScriptedModel::structured_requests.empty());
}

TEST_F(LanguageModelModes, ActivityComposesOrFallsBackToLight) {
    ScriptedModel::reply = std::string("Hi team,\nThe invoice is twenty five dollars.");
    EXPECT_EQ(format_dictation("um the the invoice", kEmail), "Hi team,\nThe invoice is $25.");
    ASSERT_EQ(ScriptedModel::compose_requests.size(), 1u);
    // The filler and the doubled word are already gone before the model sees the text.
    EXPECT_EQ(ScriptedModel::compose_requests[0], "email:The invoice");

    ScriptedModel::reply = q::fail("connection refused");
    EXPECT_EQ(format_dictation("um the the invoice is ten percent", kEmail), "The invoice is 10%.");
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "[quillomat] compose (email) failed (connection refused); falling back to light");

    // Only the requests are cleared; the reply is still the failure set above. "uh um" makes one
    // request and falls back to an empty text, the blank input makes none, hence the count of one.
    ScriptedModel::compose_requests.clear();
    EXPECT_EQ(format_dictation("uh um", kEmail), "");  // "um" is left for the model, then dropped by the rules
    EXPECT_EQ(format_dictation("   ", kEmail), "");
    EXPECT_EQ(ScriptedModel::compose_requests.size(), 1u);
}

// The unset passes must act like failed requests in both modes: each call gives the rules' text
// and logs one error, two in all.
TEST_F(LanguageModelModes, WithoutAClientTheRulesTextIsUsed) {
    install_language_model_passes({});
    ::setenv("QUILLOMAT_STRUCTURED_POLICY", "always", 1);
    EXPECT_EQ(format_dictation("meet at ten pm", kStructured), "Meet at 10pm.");
    EXPECT_EQ(format_dictation("meet at ten pm", kEmail), "Meet at 10pm.");
    EXPECT_EQ(log_.lines.size(), 2u);
}

TEST(CheckStructuredReply, CleansOrRejects) {
    const std::string rejected = "local LLM formatter returned unusable text";
    struct Case {
        const char* reply;
        const char* cleaned;
        Result<std::string> expected;
    };
    // "hello" has 5 characters, so the limit is 4 * 5 + 200 = 220. One string is a single
    // character over it and the other exactly on it.
    const std::string long_reply(4 * 5 + 201, 'x');
    const std::string longest_accepted(4 * 5 + 200, 'x');
    // The table holds bare pointers into the two strings above, so they must outlive it. The last
    // row pads its input with blanks to show that these do not raise the limit.
    const std::vector<Case> cases = {
        {"Formatted Text: Hello there.", "hello there", std::string("Hello there.")},
        {"  \"Hello there.\"  ", "hello there", std::string("Hello there.")},
        {"'Hello'", "hello", std::string("Hello")},
        {"\"Line one\nline two\"", "x", std::string("\"Line one\nline two\"")},
        {"\"Hello'", "hello", std::string("\"Hello'")},
        {"```\nLine one\nLine two\n```", "line one line two", std::string("Line one\nLine two")},
        {"```text\nHello\n```", "hello", std::string("Hello")},
        {"```Hello```", "hello", std::string("Hello")},  // no line feed: nothing is taken as a language tag
        {"```\n```", "hello", q::fail(rejected)},
        {"```", "hello", q::fail(rejected)},
        {"   ", "hello", q::fail(rejected)},
        {"Output:", "hello", q::fail(rejected)},
        {"CORRECTED TRANSCRIPT: Fine", "fine", std::string("Fine")},
        {"corrected text:output: x", "x", std::string("output: x")},  // only the first label is cut
        {"\"\"", "x", q::fail(rejected)},
        {"\" \"", "x", q::fail(rejected)},
        {"\"", "x", std::string("\"")},
        {long_reply.c_str(), "hello", q::fail(rejected)},
        {longest_accepted.c_str(), "  hello  ", longest_accepted},
    };
    for (const auto& c : cases) EXPECT_EQ(check_structured_reply(c.reply, c.cleaned), c.expected) << c.reply;
}

}  // namespace
}  // namespace q::formatting
