// Kills a process at random moments while it saves settings in a loop; settings.json must always stay complete.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <random>
#include <thread>

#include "settings/settings_file.h"
#include "settings/store_test_support.h"

extern char** environ;

namespace q::settings {
namespace {

using testing::StoreTest;

// How long a round waits for the saver's first save: a minute holds for a process start in the slowest build
// on a busy machine, and a round that passes waits only as long as the save takes.
constexpr std::chrono::seconds kFirstSaveDeadline{60};

// The saver reports each completed save as one line on its stdout.
class Saver {
public:
    Saver() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(QUILLOMAT_SAVE_LOOP), nullptr};
        if (::posix_spawn(&pid_, QUILLOMAT_SAVE_LOOP, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Saver() {
        kill();
        if (out_ >= 0) ::close(out_);
    }

    bool running() const { return pid_ > 0; }

    // Reads what the saver has reported, waiting up to `deadline` for at least `at_least` new lines.
    bool read_reports(std::size_t at_least, std::chrono::steady_clock::time_point deadline) {
        std::size_t lines = 0;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            const int wait_ms = lines >= at_least ? 0 : static_cast<int>(std::max<long long>(left.count(), 0));
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) <= 0) return lines >= at_least;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return lines >= at_least;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    ++lines;
                    std::uint64_t v = 0;
                    std::from_chars(partial_.data(), partial_.data() + partial_.size(), v);
                    last_saved_ = v;
                    partial_.clear();
                } else {
                    partial_.push_back(buf[i]);
                }
            }
            if (lines >= at_least && std::chrono::steady_clock::now() >= deadline) return true;
        }
    }

    // SIGKILL, reap, then collect the reports written before death.
    int kill() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        read_reports(0, std::chrono::steady_clock::now());
        return status;
    }

    std::uint64_t last_saved() const { return last_saved_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_;
    std::uint64_t last_saved_ = 0;
};

TEST_F(StoreTest, KilledWhileSavingAlwaysLeavesACompleteFile) {
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pause_us(0, 20000);

    std::uint64_t previous = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Saver saver;
        ASSERT_TRUE(saver.running());
        // Wait until it has saved at least once, then let it run on for a random moment before the kill.
        ASSERT_TRUE(saver.read_reports(1, std::chrono::steady_clock::now() + kFirstSaveDeadline));
        const auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(pause_us(rng));
        saver.read_reports(0, kill_at);
        const int status = saver.kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saver stopped by itself: " << status;

        auto parsed = parse_settings(read_file(file()));
        ASSERT_TRUE(parsed) << parsed.error();
        // The file holds the last reported save, or the one after it if death came between save and report.
        const std::uint64_t saved = parsed->correctionsApplied;
        EXPECT_GE(saved, saver.last_saved());
        EXPECT_LE(saved, saver.last_saved() + 1);
        EXPECT_GT(saved, previous) << "each round starts from the file the previous round left";
        EXPECT_EQ(parsed->settingsVersion, 1u);
        EXPECT_EQ(parsed->customVocabulary.size(), saved % 40);
        previous = saved;
    }
    EXPECT_TRUE(set_aside_files().empty()) << "no round may have found a damaged file";
}

}  // namespace
}  // namespace q::settings
