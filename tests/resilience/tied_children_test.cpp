// Children tied to the program's life: they outlive the short-lived thread that asked for them, and the kernel
// ends them with the program, however it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "../shell/child.h"
#include "core/files.h"
#include "platform/process.h"
#include "support/poll.h"

namespace {

using namespace std::chrono_literals;

// Gone, or a zombie that nobody has reaped yet.
bool ended(pid_t pid) {
    const std::string stat = q::files::read_all("/proc/" + std::to_string(pid) + "/stat").value_or("");
    return stat.empty() || stat[stat.rfind(')') + 2] == 'Z';
}

TEST(TiedChildren, OutliveTheThreadThatStartedThemAndEndWithTheProgram) {
    q::testing::Child spawner({QUILLOMAT_TIED_SPAWNER}, {});
    const auto line = spawner.wait_line([](const std::string& l) { return l.starts_with("tied "); },
                                        q::testing::kWorkDeadline);
    ASSERT_TRUE(line) << spawner.stderr_text();
    const pid_t child = static_cast<pid_t>(std::stol(line->substr(5)));
    ASSERT_GT(child, 0);
    // The thread that asked has ended; the child must not have gone with it.
    EXPECT_FALSE(q::testing::poll_until(300ms, [child] { return ended(child); })) << "ended with its thread";

    ASSERT_EQ(::kill(spawner.pid(), SIGKILL), 0);
    spawner.wait_exit(q::testing::kWorkDeadline);
    const bool gone = q::testing::poll_until(q::testing::kWorkDeadline, [child] { return ended(child); });
    EXPECT_TRUE(gone) << "still running after the program was killed";
    if (!gone) ::kill(child, SIGKILL);
}

TEST(TiedChildren, AProgramThatCannotStartIsAnError) {
    auto missing = q::platform::spawn_process({"/no/such/program", "x"}, {.die_with_us = true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot start /no/such/program: No such file or directory");
    auto tied = q::platform::spawn_process({"true"}, {.quiet = true, .die_with_us = true});
    ASSERT_TRUE(tied) << tied.error();
    q::platform::terminate_and_wait(*tied, 5000);
}

}  // namespace
