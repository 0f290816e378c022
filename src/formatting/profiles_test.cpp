/*
 * Checks the built-in profiles and the two ways to reach them, by user-facing name and through the
 * environment. The first tests compare the profile list with expected rows and look for damage in
 * its texts; the later ones run tables of inputs through the alias lookup and the mode reader. The
 * mode test changes the process environment and replaces the global log sink, so it also proves
 * which inputs are reported.
 */
#include "formatting/profiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <vector>

#include "core/log.h"

namespace q::formatting {
namespace {

// The rows stand in the order activity_profiles() promises, because they are compared index by
// index; a new profile needs a row at its own position.
TEST(ActivityProfiles, EightProfilesWithTheirServerInstructionAndExamples) {
    struct Row {
        const char* name;
        bool quality;
        const char* instruction;
        std::size_t examples;
    };
    const std::vector<Row> rows = {
        {"email", true, "Format the transcript as the message:", 3},
        {"legal-note", true, "Format the transcript as the file note:", 2},
        {"casual", false, "Format the transcript as the chat message:", 2},
        {"journal", false, "Format the transcript as the journal entry:", 3},
        {"medical-note", true, "Format the transcript as the clinical note:", 2},
        {"engineer", false, "Format the transcript with minimal changes:", 3},
        {"notes", false, "Format the transcript as bullet-point notes:", 3},
        {"meeting-summary", true, "Format the transcript as the structured summary:", 3},
    };
    // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(activity_profiles().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ActivityProfile& p = *activity_profiles()[i];
        EXPECT_EQ(p.name, rows[i].name);
        EXPECT_EQ(p.useQualityModel, rows[i].quality) << p.name;
        EXPECT_EQ(p.instruction, rows[i].instruction) << p.name;
        EXPECT_EQ(p.examples.size(), rows[i].examples) << p.name;
        // Compares addresses, not contents: the lookup must hand out the shared profile itself and
        // not a copy.
        EXPECT_EQ(find_activity_profile(rows[i].name), &p);
    }
}

TEST(ActivityProfiles, TextsHaveNoStrayLineEndsOrAsciiDashPairs) {
    for (const ActivityProfile* p : activity_profiles()) {
        // Views into the profile's own texts, gathered so that the prompt and both sides of every
        // example pass the same checks.
        std::vector<std::string_view> texts = {p->systemPrompt};
        for (const auto& e : p->examples) {
            texts.push_back(e.input);
            texts.push_back(e.output);
        }
        for (std::string_view t : texts) {
            // Must end the test when it fails, because back() on an empty view is undefined.
            ASSERT_FALSE(t.empty()) << p->name;
            EXPECT_NE(t.back(), '\n') << p->name;
            // Three line feeds in a row would mean two blank lines; a single blank line between
            // paragraphs is fine.
            EXPECT_EQ(t.find("\n\n\n"), std::string_view::npos) << p->name;
            EXPECT_EQ(t.find(" -- "), std::string_view::npos) << p->name;  // long dashes are U+2014
            EXPECT_EQ(t.find('\r'), std::string_view::npos) << p->name;
        }
        EXPECT_TRUE(p->systemPrompt.starts_with("Turn the ")) << p->name;
        EXPECT_NE(p->systemPrompt.find("\n\nRules:\n- "), std::string_view::npos) << p->name;
    }
    // Spot checks of the characters that are easiest to lose: em dashes, inner quotes and line structure.
    EXPECT_TRUE(find_activity_profile("legal-note")->examples[0].output.starts_with(
        "File note \u2014 Whitcombe matter\n\n- Spoke"));
    // The quotes belong to the prompt text, so this fails if they are dropped or turned into
    // typographic ones.
    EXPECT_NE(find_activity_profile("engineer")->systemPrompt.find("(\"dash dash force\", \"user repo dot t s\")"),
              std::string_view::npos);
    EXPECT_TRUE(find_activity_profile("meeting-summary")->systemPrompt.ends_with(
        "add no decisions, owners, dates, or reasons the speaker did not give."));
}

TEST(ActivityProfileByName, AcceptsEveryAliasTrimmedAndInAnyCase) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"note", "notes"}, {"notes", "notes"}, {"notetaking", "notes"}, {"note-taking", "notes"},
        {"chat", "casual"}, {"casual", "casual"}, {"casual-chat", "casual"},
        {"email", "email"}, {"formal", "email"}, {"compose", "email"}, {" Email ", "email"},
        {"diary", "journal"}, {"journal", "journal"}, {"JOURNALING", "journal"},
        {"legal", "legal-note"}, {"file-note", "legal-note"}, {"legal-note", "legal-note"},
        {"medical", "medical-note"}, {"clinical", "medical-note"}, {"medical-note", "medical-note"},
        {"clinical-note", "medical-note"},
        {"engineer", "engineer"}, {"technical", "engineer"}, {"engineering", "engineer"},
        {"summary", "meeting-summary"}, {"meeting", "meeting-summary"}, {"meeting-summary", "meeting-summary"},
        {"\tmeeting_summary\n", "meeting-summary"},
    };
    for (const auto& [name, profile] : cases) {
        const ActivityProfile* p = activity_profile_by_name(name);
        // Stops here on a missing alias, as the next line dereferences the pointer.
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->name, profile) << name;
    }
    // Near misses must fail, as only whole aliases count. "raw" and "structured" are words for
    // polish_mode_from_env and name no profile.
    for (const char* name : {"poem", "", "e-mail", "notes!", "raw", "structured"})
        EXPECT_EQ(activity_profile_by_name(name), nullptr) << name;
}

// Collects log lines as strings of its own, so they can be counted and compared after the cases
// have run.
struct Lines : log::Sink {
    std::vector<std::string> lines;
    void line(bool, std::string_view text) override { lines.emplace_back(text); }
};

TEST(PolishModeFromEnv, ReadsModeWordsAndActivityNames) {
    Lines log;
    log::set_sink(&log);
    struct Case {
        const char* value;  // nullptr: unset
        PolishMode expected;
    };
    const std::vector<Case> cases = {
        {nullptr, {PolishKind::raw, ""}},
        {"RAW", {PolishKind::raw, ""}},
        {"Light", {PolishKind::light, ""}},
        {"structured", {PolishKind::structured, ""}},
        {"LLM", {PolishKind::structured, ""}},
        {" light", {PolishKind::raw, ""}},  // mode words are not trimmed, and no profile is named " light"
        {" Journal ", {PolishKind::activity, "journal"}},
        {"clinical", {PolishKind::activity, "medical-note"}},
        {"bad\xFF", {PolishKind::raw, ""}},
    };
    for (const auto& c : cases) {
        // The last argument makes setenv replace the value left by the case before; the null case
        // needs unsetenv because setenv takes a real string.
        if (c.value) ::setenv("QUILLOMAT_POLISH_MODE", c.value, 1);
        else ::unsetenv("QUILLOMAT_POLISH_MODE");
        EXPECT_EQ(polish_mode_from_env(), c.expected) << (c.value ? c.value : "(unset)");
    }
    // Only " light" is reported. The value that is not UTF-8 also gives raw, but
    // polish_mode_from_env returns before its log call.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[quillomat] unknown QUILLOMAT_POLISH_MODE= light; falling back to raw");
    ::unsetenv("QUILLOMAT_POLISH_MODE");
    log::set_sink(nullptr);
}

}  // namespace
}  // namespace q::formatting
