/*
 * Turns a spoken application name into something to start, and starts it as a child process
 * without a shell. resolve_app looks the normalised name up in a built-in table and then in the
 * user's list, where custom_argv decides between the desktop's opener and split_command.
 * launch_app takes the resulting candidates, asks find_program which one is present, spawns it and
 * leaves the child to a detached thread. Custom commands are checked against the file system while
 * resolving and again while launching, so the outcome depends on which files exist at each moment.
 */
#include "voice/apps.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/text.h"
#include "platform/process.h"
#include "voice/sites.h"

namespace q::voice {

namespace {

// The views point at string literals, which outlive the table. An alias has to be written as
// normalise_name would give it, trimmed and in lower case, because resolve_app compares it as it
// stands.
struct Alias {
    std::string_view alias;
    std::string_view target;
    std::vector<Argv> programs;
};

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers.
const std::vector<Alias>& allow_list() {
    static const std::vector<Alias> list = [] {
        const std::vector<Argv> editors = {{"gedit"}, {"gnome-text-editor"}, {"xed"}, {"mousepad"}, {"kate"},
                                           {"pluma"}};
        const std::vector<Argv> calculators = {{"gnome-calculator"}, {"kcalc"}, {"galculator"}, {"mate-calc"}};
        const std::vector<Argv> file_managers = {{"nautilus"}, {"nemo"}, {"thunar"}, {"dolphin"}, {"pcmanfm"},
                                                 {"caja"}};
        const std::vector<Argv> chrome = {{"google-chrome"}, {"chromium"}, {"chromium-browser"}};
        const std::vector<Argv> code = {{"code"}, {"codium"}};
        return std::vector<Alias>{
            {"notepad", "notepad.exe", editors},
            {"calculator", "calc.exe", calculators},
            {"calc", "calc.exe", calculators},
            {"explorer", "explorer.exe", file_managers},
            {"files", "explorer.exe", file_managers},
            {"file explorer", "explorer.exe", file_managers},
            {"paint", "mspaint.exe", {{"kolourpaint"}, {"pinta"}}},
            {"chrome", "chrome.exe", chrome},
            {"google chrome", "chrome.exe", chrome},
            {"edge", "msedge.exe", {{"microsoft-edge"}, {"microsoft-edge-stable"}}},
            {"firefox", "firefox.exe", {{"firefox"}, {"firefox-esr"}}},
            {"code", "code", code},
            {"vs code", "code", code},
            {"visual studio code", "code", code},
            {"terminal", "wt.exe",
             {{"x-terminal-emulator"}, {"gnome-terminal"}, {"konsole"}, {"xfce4-terminal"}, {"xterm"}}},
            {"word", "winword.exe", {{"libreoffice", "--writer"}}},
            {"excel", "excel.exe", {{"libreoffice", "--calc"}}},
            {"powerpoint", "powerpnt.exe", {{"libreoffice", "--impress"}}},
            {"outlook", "outlook.exe", {{"thunderbird"}, {"evolution"}}},
            {"slack", "slack.exe", {{"slack"}}},
            {"spotify", "spotify.exe", {{"spotify"}}},
            {"settings", "ms-settings:",
             {{"gnome-control-center"}, {"systemsettings"}, {"xfce4-settings-manager"}, {"cinnamon-settings"}}},
            {"task manager", "taskmgr.exe",
             {{"gnome-system-monitor"}, {"plasma-systemmonitor"}, {"xfce4-taskmanager"}, {"mate-system-monitor"}}},
        };
    }();
    return list;
}

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because folders usually carry the execute bit too and would pass access.
bool is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A web or other URI address ("https://…", "mailto:…"): a scheme of at least two characters, a colon, and no white
// space anywhere, so a command line with arguments is never taken for one.
bool is_uri(std::string_view command) {
    const auto colon = command.find(':');
    // "x:" has its colon at index 1 and is refused, as is a scheme with nothing after the colon.
    if (colon == std::string_view::npos || colon < 2 || colon + 1 == command.size()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(command[0])) return false;
    // In "env LANG=C:utf8 app" the first colon follows "env LANG=C", whose space already rules it
    // out as a scheme.
    for (const char c : command.substr(0, colon))
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    for (const char c : command)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
    return true;
}

// The desktop's opener handles what a program cannot be started from: addresses, folders and documents.
bool opens_with_opener(std::string_view command) {
    // The address test comes first and never touches the file system. A path that does not exist
    // gives false below, which leaves the text to split_command.
    if (is_uri(command)) return true;
    const std::string path(command);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) != 0);
}

// For display: arguments are not quoted, so one that holds a space can't be told from two in the
// result.
std::string join(const Argv& argv) {
    std::string out;
    for (const std::string& a : argv) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

}  // namespace

std::optional<LaunchTarget> resolve_app(std::string_view app, const std::vector<settings::CustomApp>& custom) {
    const std::string name = normalise_name(app);
    for (const Alias& a : allow_list())
        if (a.alias == name) return LaunchTarget{std::string(a.target), a.programs};
    // A custom entry gives exactly one candidate. A blank command makes that candidate an empty
    // argv, which launch_app skips.
    for (const settings::CustomApp& c : custom)
        if (normalise_name(c.name) == name) return LaunchTarget{c.command, {custom_argv(c.command)}};
    return std::nullopt;
}

Argv custom_argv(std::string_view command) {
    const std::string_view trimmed = text::trim(command);
    // The whole text is tested before any splitting, so a folder such as "/home/me/My Projects"
    // reaches the opener as one argument.
    if (!trimmed.empty() && opens_with_opener(trimmed)) return {"xdg-open", std::string(trimmed)};
    return split_command(trimmed);
}

Argv split_command(std::string_view command) {
    const std::string_view trimmed = text::trim(command);
    if (trimmed.empty()) return {};
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, and the text
    // is then split into words.
    if (std::filesystem::is_regular_file(std::filesystem::path(std::string(trimmed)), ec))
        return {std::string(trimmed)};
    Argv argv;
    std::string word;
    // Kept apart from word.empty() so that a quoted empty string still counts: a "" b gives three
    // words, the second one empty.
    bool in_word = false;
    char quote = 0;
    for (const char c : trimmed) {
        // Inside quotes only the same quote character ends the group; blanks, backslashes and the
        // other quote are plain text. Quotes may sit within a word: --x="a b"c becomes --x=a bc.
        if (quote) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // exchange hands the finished word over and leaves word empty for the next one. A run
            // of blanks adds nothing, since in_word is already false.
            if (in_word) argv.push_back(std::exchange(word, {}));
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no blank after it to push it.
    if (in_word) argv.push_back(word);
    return argv;
}

std::optional<std::string> find_program(std::string_view program) {
    if (program.empty()) return std::nullopt;
    // A name with a slash is used as a path and PATH is not consulted.
    if (program.find('/') != std::string_view::npos) {
        std::string path(program);
        return is_executable_file(path) ? std::optional(path) : std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    // The view refers to the environment's own storage, so PATH must not be changed while the loop
    // runs.
    std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        // With no colon left, substr takes the rest. For PATH "/a::/b" and program "x" the loop
        // tries /a/x, ./x and /b/x, an empty entry standing for the current folder.
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(program);
        if (is_executable_file(candidate)) return candidate;
        // Tested after the candidate, so the last folder is searched as well.
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

Result<std::string> launch_app(const LaunchTarget& target) {
    // Points into target.programs, which outlives the call.
    const Argv* chosen = nullptr;
    for (const Argv& argv : target.programs) {
        // The path found serves as a yes or no; the spawn below gets the candidate as written.
        if (!argv.empty() && find_program(argv.front())) {
            chosen = &argv;
            break;
        }
    }
    if (!chosen) {
        std::string tried;
        for (const Argv& argv : target.programs)
            if (!argv.empty()) tried += (tried.empty() ? "" : ", ") + argv.front();
        // Nothing was collected when every candidate was empty or there were none, so there is no
        // program name to report.
        if (tried.empty()) return fail("no program to start for " + target.target);
        return fail("cannot start " + target.target + ": not installed (" + tried + ")");
    }
    auto pid = platform::spawn_process(*chosen, platform::SpawnOptions{.quiet = true});
    // A failed spawn ends the call; later candidates are not tried.
    if (!pid) return fail(pid.error());
    // Nobody waits for a started program; this keeps it from lingering as a zombie once it exits.
    std::thread([child = *pid] {
        // An interrupted wait is repeated; any other result ends the thread. The pid is captured
        // by value because launch_app has usually returned by then.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return join(*chosen);
}

}  // namespace q::voice
