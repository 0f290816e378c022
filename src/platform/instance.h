#pragma once
// One copy of the program per data folder. Two copies on one folder would both hear Left Ctrl and paste every
// dictation twice, and would write the same settings, logs and meeting records; so a start first takes the
// folder's lock, which the kernel holds for exactly as long as the process lives (whatever ends it), and a
// start that finds it taken asks the copy holding it to show its window, then ends. Separate data folders (other
// users, the tests) run side by side.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace q::platform::instance {

struct Claim {
    enum class Outcome {
        ours,       // this process holds the lock until it ends
        taken,      // another running copy holds it: `holder`
        unchecked,  // no lock could be taken here (`why`); the program runs without the check
    };
    Outcome outcome = Outcome::unchecked;
    pid_t holder = 0;
    std::string why;
};

// The lock file's name in the data folder.
inline constexpr const char* kLockFile = "instance.lock";

// Takes the lock of `data_dir` (made when missing) for the life of this process. A restart that runs the
// program again in this process (see keep_across_exec) finds the lock it already holds and keeps it.
Claim claim(const std::filesystem::path& data_dir);

// Once claimed: answers later starts from now on, on a thread of its own. Each one that asks has `show` run on
// that thread, which answers whether the window was shown; only then is the later start told so (one asking
// while this copy is starting waits, one asking as it ends is not answered). Should another process hold the
// address later starts would ask at, they cannot reach us; this says why and the program runs on.
Status serve_later_starts(std::function<bool()> show);

// The program is ending: later starts are answered no more (they find the address closed, and take the folder
// once this process is gone), so none is told a window was shown that never will be.
void stop_serving();

// A later start: asks the copy that holds the lock to show its window, and waits for its answer for at most
// `limit` (a copy that is starting answers once it can show it). Fails with the reason when that copy does not
// listen (for a second and a half), hangs up without an answer (it is ending), or is not who answers.
Status ask_to_show(const std::filesystem::path& data_dir, pid_t holder, std::chrono::milliseconds limit);

// Just before this process runs the program again (a restart): the lock's descriptor stays open across the exec
// and is named to the new image in its environment, so at no moment does the folder have no copy or two.
struct Kept {
    int fd = -1;           // to leave open; -1 when no lock is held
    std::string variable;  // "NAME=fd", for the new image's environment
};
Kept keep_across_exec();
// The name of that variable (an older entry of it must not go on to the new image).
std::string_view kept_variable();

}  // namespace q::platform::instance
