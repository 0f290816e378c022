#pragma once
// Programs a voice command may start: a fixed allow-list of spoken aliases, then the user's own list. Each
// allow-list entry keeps its Windows target and carries the programs of the same application on Linux, tried
// in order; the first one installed is started.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/settings.h"

namespace q::voice {

using Argv = std::vector<std::string>;

struct LaunchTarget {
    std::string target;          // the allow-list target, or the custom command as stored
    std::vector<Argv> programs;  // candidates in order of preference
    bool operator==(const LaunchTarget&) const = default;
};

// The allow-list is consulted first, so a custom application named like an alias is never used. The custom
// names are trimmed and compared with A to Z folded; the first match wins.
std::optional<LaunchTarget> resolve_app(std::string_view app, const std::vector<settings::CustomApp>& custom);

// A custom command as a program and its arguments, without a shell: a command that names an existing file is
// that one program (spaces in its path included); otherwise it is split at white space, with double or single
// quotes grouping words. Nothing is expanded.
Argv split_command(std::string_view command);

// How a custom command is started: a URI address ("https://…", "mailto:…"), a folder or a document (a file that
// is not executable) goes to the desktop's opener as its one argument; anything else is split_command's argv.
Argv custom_argv(std::string_view command);

// Where `program` is found: itself when it holds a "/", else the first executable in a PATH folder.
std::optional<std::string> find_program(std::string_view program);

// Starts the first candidate that is installed (stdin and output on /dev/null, not waited for; a thread reaps
// it when it ends) and gives its command line. Fails when none is installed or the start itself fails.
Result<std::string> launch_app(const LaunchTarget& target);

}  // namespace q::voice
