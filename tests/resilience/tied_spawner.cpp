// Starts `sleep 600` tied to this process from a thread that ends at once, says "tied PID" on stdout, then
// waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/process.h"

int main() {
    pid_t child = -1;
    std::thread([&child] {
        auto pid = q::platform::spawn_process({"sleep", "600"}, {.die_with_us = true});
        if (pid) child = *pid;
    }).join();
    std::printf("tied %d\n", static_cast<int>(child));
    std::fflush(stdout);
    while (true) ::pause();
}
