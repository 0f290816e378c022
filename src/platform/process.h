#pragma once
// Child processes started from an argument list (never through a shell), and the process-wide list of the
// language-model servers this program started, which the exit hook stops.
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/result.h"

namespace q::platform {

struct SpawnOptions {
    bool quiet = false;  // stdout and stderr to /dev/null
    // The kernel kills the child when this process ends, however it ends (SIGKILL included). For servers that
    // must not outlive the program; never for programs started for the user.
    bool die_with_us = false;
};

// posix_spawnp with argv[0] looked up on PATH (fork and exec for die_with_us); the child's pid.
Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// SIGTERM, then SIGKILL after `grace_ms` if it is still running; always reaps. Errors are ignored.
void terminate_and_wait(pid_t pid, int grace_ms = 3000);

// The servers this program started, in start order.
void track_server(pid_t pid);
std::vector<pid_t> take_tracked_servers();

}  // namespace q::platform
