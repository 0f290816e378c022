#pragma once
// Running a desktop tool from a test (xdotool, xprop, xwininfo, pactl) and reading what it printed.
#include <string>

namespace q::testing {

// Runs `cmd` through /bin/sh and returns its stdout, or "" when it cannot be started. The exit status is not
// looked at: tests judge the output, and redirect stderr in `cmd` when it may be noisy.
std::string sh(const std::string& cmd);

}  // namespace q::testing
