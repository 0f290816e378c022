// Which program a spoken name starts, and starting it without a shell.
#include "voice/apps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/poll.h"
#include "support/scoped_env.h"

namespace q::voice {
namespace {

namespace fs = std::filesystem;
using settings::CustomApp;

// A folder for one test, removed with its contents when the object goes out of scope. The process
// id keeps test processes that run side by side apart, and the counter keeps several folders
// within one process apart.
class ScratchDir {
public:
    ScratchDir() {
        path_ = fs::temp_directory_path() / ("voice-apps-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~ScratchDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    // Shared by all instances and not atomic, so the folders are to be created from one thread.
    static inline int counter_ = 0;
    fs::path path_;
};

// The pairs repeat the table in apps.cpp by hand, so a changed target has to be changed here too.
// An alias that is added there but not here goes unnoticed.
TEST(ResolveApp, EveryAliasHasItsTargetAndALinuxProgram) {
    const std::vector<std::pair<std::string, std::string>> aliases = {
        {"notepad", "notepad.exe"},   {"calculator", "calc.exe"},   {"calc", "calc.exe"},
        {"explorer", "explorer.exe"}, {"files", "explorer.exe"},    {"file explorer", "explorer.exe"},
        {"paint", "mspaint.exe"},     {"chrome", "chrome.exe"},     {"google chrome", "chrome.exe"},
        {"edge", "msedge.exe"},       {"firefox", "firefox.exe"},   {"code", "code"},
        {"vs code", "code"},          {"visual studio code", "code"}, {"terminal", "wt.exe"},
        {"word", "winword.exe"},      {"excel", "excel.exe"},       {"powerpoint", "powerpnt.exe"},
        {"outlook", "outlook.exe"},   {"slack", "slack.exe"},       {"spotify", "spotify.exe"},
        {"settings", "ms-settings:"}, {"task manager", "taskmgr.exe"},
    };
    for (const auto& [alias, target] : aliases) {
        auto got = resolve_app(alias, {});
        ASSERT_TRUE(got) << alias;
        EXPECT_EQ(got->target, target) << alias;
        ASSERT_FALSE(got->programs.empty()) << alias;
        // launch_app skips an empty argv, so one in the table would be a candidate that can never
        // start.
        for (const Argv& argv : got->programs) EXPECT_FALSE(argv.empty()) << alias;
    }
}

TEST(ResolveApp, NormalisesTheNameAndPrefersTheAllowList) {
    // The blank in " figma" shows that stored names are normalised as well as spoken ones. "FIGMA"
    // normalises to the same name and comes later, so its command must never appear.
    const std::vector<CustomApp> custom = {
        {"Notepad", "/opt/my-notepad"},
        {" figma", "figma-linux --no-sandbox"},
        {"FIGMA", "second-figma"},
        {"Ωmega", "omega-app"},
    };
    struct Case {
        std::string app;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"Visual Studio Code ", "code"},
        {"\tTASK MANAGER", "taskmgr.exe"},
        {"notepad", "notepad.exe"},  // the custom "Notepad" is never used
        {"Figma", "figma-linux --no-sandbox"},
        {"ωMEGA", std::nullopt},  // only A to Z are folded
        {"Ωmega", "omega-app"},
        {"figmaa", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = resolve_app(c.app, custom);
        // Stops the test on a mismatch, which makes it valid to read c.target whenever got holds a
        // value.
        ASSERT_EQ(got.has_value(), c.target.has_value()) << c.app;
        if (got) {
            EXPECT_EQ(got->target, *c.target) << c.app;
        }
    }
    // The target keeps the command as stored, while the candidate holds it split into words.
    auto figma = resolve_app("figma", custom);
    ASSERT_TRUE(figma);
    EXPECT_EQ(figma->programs, (std::vector<Argv>{{"figma-linux", "--no-sandbox"}}));
}

TEST(SplitCommand, WordsAndQuotesWithoutExpansion) {
    ScratchDir dir;
    const fs::path spaced = dir.path() / "My App";
    // The file has to exist: split_command keeps a path with a space whole because it names a
    // regular file. Without it the result would be two words, cut between "My" and "App".
    std::ofstream(spaced) << "x";
    // The line with $HOME, a semicolon and a pipe shows that shell characters come through as
    // ordinary text. In the quoted case both kinds of quote group words and are themselves
    // dropped.
    const std::vector<std::pair<std::string, Argv>> cases = {
        {"figma-linux", {"figma-linux"}},
        {"  flatpak run  org.example.App ", {"flatpak", "run", "org.example.App"}},
        {R"("/opt/Some App/app" --flag 'two words')", {"/opt/Some App/app", "--flag", "two words"}},
        {"echo $HOME; rm -rf ~ | cat", {"echo", "$HOME;", "rm", "-rf", "~", "|", "cat"}},
        {R"(a "" b)", {"a", "", "b"}},
        {spaced.string(), {spaced.string()}},
        {"   ", {}},
    };
    for (const auto& [command, argv] : cases) EXPECT_EQ(split_command(command), argv) << command;
}

TEST(CustomArgv, AddressesFoldersAndDocumentsGoToTheOpener) {
    ScratchDir dir;
    const fs::path document = dir.path() / "Q3 report.pdf";
    // Created without the execute bit, which is what makes it a document here; the contents are
    // never looked at.
    std::ofstream(document) << "%PDF";
    const fs::path program = dir.path() / "tool";
    std::ofstream(program) << "#!/bin/sh\n";
    // The execute bit alone moves this file from the opener to being started directly.
    fs::permissions(program, fs::perms::owner_all);
    const std::string folder = dir.path().string();
    // "x:" fails as an address because its scheme has one character, and the missing .pdf fails
    // the stat, so both end up in split_command as a single word.
    const std::vector<std::pair<std::string, Argv>> cases = {
        {"https://example.com/a?b=c", {"xdg-open", "https://example.com/a?b=c"}},
        {"  mailto:someone@example.com ", {"xdg-open", "mailto:someone@example.com"}},
        {"file:///tmp/x.txt", {"xdg-open", "file:///tmp/x.txt"}},
        {folder, {"xdg-open", folder}},
        {document.string(), {"xdg-open", document.string()}},
        {program.string(), {program.string()}},
        {"figma-linux --no-sandbox", {"figma-linux", "--no-sandbox"}},
        {"env LANG=C:utf8 app", {"env", "LANG=C:utf8", "app"}},  // a colon inside a command line
        {"x:", {"x:"}},
        {"/nonexistent/thing.pdf", {"/nonexistent/thing.pdf"}},
    };
    for (const auto& [command, argv] : cases) EXPECT_EQ(custom_argv(command), argv) << command;

    // The same choice reached through resolve_app: the target stays the bare folder, and the
    // opener appears only in the candidate.
    auto target = resolve_app("docs", {{"docs", folder}});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->target, folder);
    EXPECT_EQ(target->programs, (std::vector<Argv>{{"xdg-open", folder}}));
}

TEST(LaunchApp, AFolderOpensThroughTheOpenerWithItsPathAsOneArgument) {
    ScratchDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    const fs::path seen = dir.path() / "seen";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << seen.string() << ".tmp'\n"
                                    << "mv '" << seen.string() << ".tmp' '" << seen.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const fs::path folder = dir.path() / "My Projects";
    fs::create_directory(folder);

    q::testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    auto target = resolve_app("projects", {{"Projects", folder.string()}});
    ASSERT_TRUE(target);
    auto started = launch_app(*target);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] { return fs::exists(seen); }));
    std::ifstream in(seen);
    std::string args((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(args, "1|" + folder.string() + "|");
}

TEST(FindProgram, LooksOnPathForExecutableFilesOnly) {
    ScratchDir dir;
    const fs::path plain = dir.path() / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    const fs::path runnable = dir.path() / "runnable";
    std::ofstream(runnable) << "#!/bin/sh\n";
    fs::permissions(runnable, fs::perms::owner_all);
    fs::create_directory(dir.path() / "a-folder");
    // With its execute bits set, the folder can be turned down only for not being a regular file.
    fs::permissions(dir.path() / "a-folder", fs::perms::owner_all);

    // Replaces PATH entirely, which is why "true" is not found by name below while "/bin/true"
    // still is.
    q::testing::ScopedEnv path("PATH", dir.path().c_str());
    EXPECT_EQ(find_program("runnable"), runnable.string());
    EXPECT_EQ(find_program("not-executable"), std::nullopt);
    EXPECT_EQ(find_program("a-folder"), std::nullopt);
    EXPECT_EQ(find_program("true"), std::nullopt);  // not in this PATH
    EXPECT_EQ(find_program("/bin/true"), "/bin/true");
    EXPECT_EQ(find_program("/nonexistent/true"), std::nullopt);
    EXPECT_EQ(find_program(""), std::nullopt);
}

TEST(LaunchApp, StartsARealProgramAndReportsOneThatCannotStart) {
    auto started = launch_app({"true", {{"/bin/true"}}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, "/bin/true");

    // The target "x" plays no part in a successful start; the returned text comes from the argv,
    // joined without quotes.
    auto with_args = launch_app({"x", {{"/bin/true", "--some", "arg with space"}}});
    ASSERT_TRUE(with_args) << with_args.error();
    EXPECT_EQ(*with_args, "/bin/true --some arg with space");

    auto missing = launch_app({"/nonexistent/program", {{"/nonexistent/program"}}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos) << missing.error();

    // One candidate with no words: launch_app skips it and has no program name to list.
    auto empty = launch_app({"", {{}}});
    EXPECT_FALSE(empty);
}

// Getting back "true" and not a full path shows that the candidate is reported as written. The
// missing editor before it is passed over, and "false" is never reached.
TEST(LaunchApp, TakesTheFirstInstalledCandidate) {
    auto started = launch_app({"notepad.exe", {{"no-such-editor-quillomat"}, {"true"}, {"false"}}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, "true");

    // With nothing installed, the error names the candidates that were tried.
    auto none = launch_app({"notepad.exe", {{"no-such-editor-quillomat"}, {"nor-this-one-quillomat"}}});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("no-such-editor-quillomat"), std::string::npos) << none.error();
}

TEST(LaunchApp, ExecFailureOfAnInstalledFileIsReported) {
    ScratchDir dir;
    // Executable bit set, but not a program the kernel can run and no interpreter line.
    const fs::path bogus = dir.path() / "bogus";
    // The literal is in two pieces because the E of "ELF" would otherwise be read as part of the
    // hex escape. The length 15 is that one byte plus the 14 characters after it.
    std::ofstream(bogus) << std::string("\x7f" "ELF-not-really", 15);
    fs::permissions(bogus, fs::perms::owner_all);
    // The file passes find_program, so the failure has to come from the spawn itself.
    auto started = launch_app({bogus.string(), {{bogus.string()}}});
    EXPECT_FALSE(started);
}

}  // namespace
}  // namespace q::voice
