/*
 * Exercises the routing decisions against a settings store loaded with a temporary data directory,
 * with the environment variable and the log sink under the tests' control. The central test is a
 * table whose rows give settings, variable, program and title and expect one mode; together they
 * fix the order in which the sources are tried. The remaining tests cover the warning for an
 * unknown variable value, the parsing of mode words, the closing space and the built-in tables.
 */
#include "dictation/routing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "settings/store.h"
#include "support/log_capture.h"

namespace q::dictation {
namespace {

namespace fs = std::filesystem;
using formatting::PolishKind;

const PolishMode kRaw{PolishKind::raw, {}};
const PolishMode kLight{PolishKind::light, {}};
const PolishMode kStructured{PolishKind::structured, {}};
PolishMode activity(const char* name) {
    return {PolishKind::activity, name};
}

// Gives a test its own data directory, an unset variable and a log sink, and undoes these in
// TearDown so that state does not leak into the next test.
class Routing : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/q-routing-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        ::unsetenv("QUILLOMAT_POLISH_MODE");
        // The reset follows the change of XDG_DATA_HOME, so the load after it starts afresh with
        // the temporary directory in the environment.
        settings::reset_store_for_tests();
        settings::load_settings();
        log::set_sink(&lines_);
    }
    void TearDown() override {
        // The sink points at a member of this fixture, so it is detached before the fixture is
        // destroyed.
        log::set_sink(nullptr);
        ::unsetenv("QUILLOMAT_POLISH_MODE");
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }
    fs::path root_;
    q::testing::ErrorLog lines_;
};

// One row of the table. The settings function edits a fresh set of defaults, so a row states just
// what differs from them.
struct Case {
    const char* name;
    std::function<void(settings::Settings&)> settings;
    const char* env;  // nullptr: unset
    std::optional<std::string> program;
    std::optional<std::string> title;
    PolishMode expected;
};

TEST_F(Routing, FirstDecidingStepWins) {
    using S = settings::Settings;
    const auto none = [](S&) {};
    // Several rows set two sources that disagree, so the expected mode shows which one won. The
    // two " light " rows differ because the default activity is trimmed while the variable is not:
    // the first gives raw, the second light.
    const std::vector<Case> cases = {
        {"plain program", none, nullptr, "gedit", "Notes", kLight},
        {"windows terminal", none, nullptr, "WindowsTerminal.exe", std::nullopt, kRaw},
        {"linux terminal", none, nullptr, "gnome-terminal-server", "bash", kRaw},
        {"linux editor", none, nullptr, "code", "main.cpp", kRaw},
        {"verbatim beats the terminal list", [](S& s) { s.verbatimMode = true; }, "raw", "xterm",
         std::nullopt, kLight},
        {"app rule in any case",
         [](S& s) {
             s.appModeRules = {{"CODE.EXE", "notes"}};
         },
         nullptr, "code.exe", std::nullopt, activity("notes")},
        {"unparsable rule falls through and the second rule is not tried",
         [](S& s) {
             // If the second rule were tried the result would be the email activity. Raw shows
             // that the chain went on to the built-in list, which holds "code.exe".
             s.appModeRules = {{"code.exe", "nonsense"}, {"code.exe", "email"}};
         },
         nullptr, "code.exe", std::nullopt, kRaw},
        {"a rule's trailing .exe is absent on Linux",
         [](S& s) {
             // Both names reduce to "thunderbird". Without that match the mail table would catch
             // the program and, with no active formatter, give light.
             s.appModeRules = {{"Thunderbird.EXE", "casual"}};
         },
         nullptr, "thunderbird", std::nullopt, activity("casual")},
        {"a rule without .exe still matches a Windows-style name",
         [](S& s) {
             s.appModeRules = {{"gedit", "journal"}};
         },
         nullptr, "gedit.exe", std::nullopt, activity("journal")},
        {"only a whole trailing .exe is dropped",
         [](S& s) {
             // "gedit.ex" keeps its ending and "ged" is just a prefix, so neither equals "gedit"
             // and the final light fallback applies.
             s.appModeRules = {{"gedit.ex", "journal"}, {"ged", "casual"}};
         },
         nullptr, "gedit", std::nullopt, kLight},
        {"app rule beats env",
         [](S& s) {
             s.appModeRules = {{"gedit", "casual"}};
         },
         "light", "gedit", std::nullopt, activity("casual")},
        {"env beats default activity", [](S& s) { s.defaultActivity = "journal"; }, "LLM", "gedit",
         std::nullopt, kStructured},
        {"env beats terminal list", none, "light", "xterm", std::nullopt, kLight},
        {"env activity alias in capitals", none, "JOURNALING", "gedit", std::nullopt, activity("journal")},
        {"env padded word is unknown: raw", [](S& s) { s.defaultActivity = " light "; }, " light ", "gedit",
         std::nullopt, kRaw},
        {"default activity trims", [](S& s) { s.defaultActivity = " light "; }, nullptr, "xterm",
         std::nullopt, kLight},
        {"empty env warns and gives raw", none, "", "gedit", std::nullopt, kRaw},
        {"mail program without writing model", none, nullptr, "Outlook.exe", std::nullopt, kLight},
        {"mail program with writing model", [](S& s) { s.activeFormatter = "gemma-3-1b"; }, nullptr,
         "thunderbird", std::nullopt, activity("email")},
        {"mail title word", [](S& s) { s.activeFormatter = "gemma-3-1b"; }, nullptr, "firefox-esr",
         "INBOX (3) - Mozilla", activity("email")},
        {"unknown program still gets title words", [](S& s) { s.activeFormatter = "gemma-3-1b"; }, nullptr,
         std::nullopt, "Compose - Webmail", activity("email")},
        {"unknown program and title", none, nullptr, std::nullopt, std::nullopt, kLight},
        {"rules skipped without a program",
         [](S& s) {
             // An absent program must not be taken for an empty name, which would match this rule
             // and give raw.
             s.appModeRules = {{"", "raw"}};
         },
         nullptr, std::nullopt, std::nullopt, kLight},
    };
    for (const Case& c : cases) {
        // Starting from the defaults keeps one row's rules and switches out of the next. ASSERT
        // ends the test if the update fails, since later rows would then run with the wrong
        // settings.
        ASSERT_TRUE(settings::update_settings([&](S& s) {
            s = settings::default_settings();
            c.settings(s);
        }));
        // Tests the pointer, not the text: an empty string still sets the variable, and that row
        // expects raw where an unset variable would give light.
        if (c.env)
            ::setenv("QUILLOMAT_POLISH_MODE", c.env, 1);
        else
            ::unsetenv("QUILLOMAT_POLISH_MODE");
        EXPECT_EQ(resolve_activity(c.program, c.title), c.expected) << c.name;
    }
}

// The rule's light hides the variable from the returned mode, so the log is the evidence that it
// was read. Two calls must leave two errors, which rules out a warning given once per process.
TEST_F(Routing, UnknownEnvValueWarnsAtEveryDictationEvenWhenARuleDecides) {
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.appModeRules = {{"gedit", "light"}};
    }));
    ::setenv("QUILLOMAT_POLISH_MODE", "sparkly", 1);
    EXPECT_EQ(resolve_activity(std::string("gedit"), std::nullopt), kLight);
    EXPECT_EQ(resolve_activity(std::string("gedit"), std::nullopt), kLight);
    ASSERT_EQ(lines_.errors.size(), 2u);
    EXPECT_EQ(lines_.errors[0], "[quillomat] unknown QUILLOMAT_POLISH_MODE=sparkly; falling back to raw");
}

// Covers trimming, letter case, an activity alias and an underscore in place of a hyphen. Unknown
// and empty words must give no mode at all, so that callers can go on to their next source.
TEST(ParsePolishMode, WordsAndActivityNames) {
    const std::vector<std::pair<const char*, std::optional<PolishMode>>> cases = {
        {"raw", kRaw},
        {" Light\n", kLight},
        {"LLM", kStructured},
        {"structured", kStructured},
        {"clinical-note", activity("medical-note")},
        {"meeting_summary", activity("meeting-summary")},
        {"verbatim", std::nullopt},
        {"", std::nullopt},
        {"auto", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_polish_mode(text), expected) << text;
}

// The mode matters only through raw, which leaves the text untouched. A closing newline or
// no-break space already separates the next dictation, and empty text stays empty.
TEST(TrailingSpace, AddedOnlyWhereTheNextDictationNeedsIt) {
    const std::vector<std::tuple<const char*, PolishMode, const char*>> cases = {
        {"Done.", kLight, "Done. "},
        {"Done.", kStructured, "Done. "},
        {"Done.", activity("email"), "Done. "},
        {"Done.", kRaw, "Done."},
        {"Done ", kLight, "Done "},
        {"Line\n", kLight, "Line\n"},
        {"Nbsp\u00a0", kLight, "Nbsp\u00a0"},
        {"", kLight, ""},
    };
    for (const auto& [text, mode, expected] : cases)
        EXPECT_EQ(with_trailing_space(text, mode), expected) << text;
}

TEST(RoutingTables, KeepTheWindowsNamesAndCarryTheLinuxOnes) {
    auto has = [](std::span<const std::string_view> list, std::string_view s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    for (const char* n :
         {"wt.exe", "code.exe", "code - insiders.exe", "windowsterminal.exe", "xterm", "code", "kitty"})
        EXPECT_TRUE(has(raw_programs(), n)) << n;
    EXPECT_TRUE(has(mail_programs(), "outlook.exe"));
    EXPECT_TRUE(has(mail_programs(), "thunderbird"));
    // resolve_activity lower-cases the program before the lookup, so an entry with a capital
    // letter could not match.
    for (auto name : raw_programs()) EXPECT_EQ(std::string(name), text::ascii_lower(name));
}

}  // namespace
}  // namespace q::dictation
