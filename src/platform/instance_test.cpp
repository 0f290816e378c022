#include "platform/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/format.h"

namespace {

namespace fs = std::filesystem;
namespace instance = q::platform::instance;
using namespace std::chrono_literals;

// A process of its own that plays one copy of the program: `body` runs in it and writes a line of what it saw
// to `report`; the process then waits until it is stopped (by its pid) so that what it holds stays held.
class Copy {
  public:
    explicit Copy(std::function<std::string()> body) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(out[0]);
            const std::string line = body() + "\n";
            (void)!::write(out[1], line.data(), line.size());
            while (true) ::pause();
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        report_ = line;
    }
    ~Copy() { stop(); }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& report() const { return report_; }
    // SIGKILL: nothing of the process gets to clean up; only what the kernel lets go of goes.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    std::string report_;
};

std::string outcome(const instance::Claim& c) {
    switch (c.outcome) {
        case instance::Claim::Outcome::ours: return "ours";
        case instance::Claim::Outcome::taken: return "taken by " + std::to_string(c.holder);
        case instance::Claim::Outcome::unchecked: return "unchecked: " + c.why;
    }
    return "?";
}

class InstanceLock : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-instance-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A copy that claims `data` and, once it holds it, answers later starts; each that asks makes it write a
    // byte to `shown_` (a pipe the test reads).
    std::string claim_and_serve(const fs::path& data) {
        const instance::Claim c = instance::claim(data);
        if (c.outcome != instance::Claim::Outcome::ours) return outcome(c);
        const int shown = shown_[1];
        auto served = instance::serve_later_starts([shown] { return ::write(shown, "s", 1) == 1; });
        return served ? "serving" : "not serving: " + served.error();
    }
    int times_shown() {
        int n = 0;
        pollfd p{shown_[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 0) > 0 && ::read(shown_[0], &c, 1) == 1) ++n;
        return n;
    }

    fs::path root_;
    int shown_[2] = {-1, -1};
};

// One copy per data folder: the next start finds who holds it and reaches it, while another folder is free;
// once the holder is killed outright, the folder is free again.
TEST_F(InstanceLock, AFolderHasOneCopyThatTheNextStartReaches) {
    ASSERT_EQ(::pipe(shown_), 0);
    const fs::path data = root_ / "data" / "com.quillomat.app";
    Copy first([&] { return claim_and_serve(data); });
    ASSERT_EQ(first.report(), "serving");
    EXPECT_EQ(fs::status(data / instance::kLockFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    Copy second([&] {
        const instance::Claim c = instance::claim(data);
        if (c.outcome != instance::Claim::Outcome::taken) return outcome(c);
        auto asked = instance::ask_to_show(data, c.holder, 60s);
        return outcome(c) + (asked ? ", shown" : ", " + asked.error());
    });
    EXPECT_EQ(second.report(), "taken by " + std::to_string(first.pid()) + ", shown");
    EXPECT_EQ(times_shown(), 1);

    Copy elsewhere([&] { return outcome(instance::claim(root_ / "other" / "com.quillomat.app")); });
    EXPECT_EQ(elsewhere.report(), "ours");

    first.stop();
    Copy after_kill([&] { return claim_and_serve(data); });
    EXPECT_EQ(after_kill.report(), "serving");
    ::close(shown_[0]);
    ::close(shown_[1]);
}

// The next start believes only the process that holds the lock: another process of the user that took the
// address the holder would answer at, and answers like it, is refused; so is asking when no one answers.
TEST_F(InstanceLock, OnlyTheHolderIsBelieved) {
    const fs::path data = root_ / "com.quillomat.app";
    Copy holder([&] { return outcome(instance::claim(data)); });
    ASSERT_EQ(holder.report(), "ours");

    const auto asked_quietly = instance::ask_to_show(data, holder.pid(), 300ms);
    ASSERT_FALSE(asked_quietly);
    EXPECT_EQ(asked_quietly.error(), "it does not listen");

    // The address is the lock file's identity in the abstract namespace.
    struct stat lock_file {};
    ASSERT_EQ(::stat((data / instance::kLockFile).c_str(), &lock_file), 0);
    const std::string name = q::format("quillomat-instance/{}/{:x}-{:x}", ::geteuid(),
                                       static_cast<unsigned long long>(lock_file.st_dev),
                                       static_cast<unsigned long long>(lock_file.st_ino));
    Copy squatter([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 4) != 0)
            return std::string("cannot bind");
        std::thread([fd] {
            while (true) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) return;
                (void)!::write(c, "shown\n", 6);
                ::close(c);
            }
        }).detach();
        return std::string("bound");
    });
    ASSERT_EQ(squatter.report(), "bound");
    const auto asked = instance::ask_to_show(data, holder.pid(), 60s);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), "a process that is not pid " + std::to_string(holder.pid()) + " answers in its place");
}

// A copy is believed only when its window was shown: one that cannot show it (its main loop has ended) hangs up
// without an answer, and once it stops serving it is not reached at all; the next start then tries the lock again.
TEST_F(InstanceLock, ACopyThatIsEndingSaysNothingWasShown) {
    const fs::path data = root_ / "com.quillomat.app";
    Copy ending([&] {
        if (instance::claim(data).outcome != instance::Claim::Outcome::ours) return std::string("not ours");
        auto served = instance::serve_later_starts([] { return false; });
        return served ? std::string("serving") : served.error();
    });
    ASSERT_EQ(ending.report(), "serving");
    const auto refused = instance::ask_to_show(data, ending.pid(), 60s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "it hung up without an answer");

    Copy stopped([&] {
        const fs::path other = root_ / "other";
        if (instance::claim(other).outcome != instance::Claim::Outcome::ours) return std::string("not ours");
        if (!instance::serve_later_starts([] { return true; })) return std::string("not serving");
        instance::stop_serving();
        return std::string("stopped");
    });
    ASSERT_EQ(stopped.report(), "stopped");
    const auto unreached = instance::ask_to_show(root_ / "other", stopped.pid(), 60s);
    ASSERT_FALSE(unreached);
    EXPECT_EQ(unreached.error(), "it does not listen");
}

// A folder that cannot be made is no reason not to run: the claim says why it could not check.
TEST_F(InstanceLock, AFolderThatCannotBeMadeIsUnchecked) {
    const fs::path file = root_ / "a-file";
    { std::ofstream(file) << "x"; }
    const instance::Claim c = instance::claim(file / "com.quillomat.app");
    EXPECT_EQ(c.outcome, instance::Claim::Outcome::unchecked);
    EXPECT_FALSE(c.why.empty());
}

}  // namespace
