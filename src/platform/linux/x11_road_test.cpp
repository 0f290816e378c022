// The X11 keys, injection and foreground probe under the test desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/foreground.h"
#include "platform/inject.h"
#include "platform/keys.h"

extern char** environ;

namespace q::platform {
namespace {

using namespace std::chrono_literals;
using keys::Key;
using keys::KeyEvent;

template <typename Pred>
bool poll(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct Heard {
    std::mutex mu;
    std::vector<KeyEvent> events;
    std::size_t size() {
        std::lock_guard lock(mu);
        return events.size();
    }
};

// One listener for the whole binary: RECORD contexts are cheap, but the thread never ends.
Heard& listener() {
    static Heard* heard = [] {
        auto* h = new Heard;
        std::thread([h] {
            (void)keys::listen_global_keys([h](const KeyEvent& e) {
                std::lock_guard lock(h->mu);
                h->events.push_back(e);
            });
        }).detach();
        return h;
    }();
    return *heard;
}

TEST(X11Keys, InjectedChordComesBackMarkedAndTheUsersKeysDoNot) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    // The listener is up once it hears a key.
    ASSERT_TRUE(poll([&] {
        (void)std::system("xdotool key F13 2>/dev/null");
        return heard.size() > 0;
    }));
    std::this_thread::sleep_for(50ms);
    const std::size_t from = heard.size();
    auto& inj = inject::system_injector();
    ASSERT_TRUE(inj.release_held_modifiers());
    for (auto [k, p] : {std::pair{Key::left_ctrl, true},
                        {Key::left_shift, true},
                        {Key::left_shift, false},
                        {Key::left_ctrl, false}}) {
        ASSERT_TRUE(inj.send(k, p));
    }
    ASSERT_TRUE(inj.restore_modifiers());
    EXPECT_TRUE(inj.wait_seen(2s));
    (void)std::system("xdotool key Escape");
    ASSERT_TRUE(poll([&] { return heard.size() >= from + 6; }));
    std::lock_guard lock(heard.mu);
    std::vector<std::tuple<Key, bool, bool>> got;
    for (std::size_t i = from; i < heard.events.size(); ++i) {
        got.emplace_back(heard.events[i].key, heard.events[i].press, heard.events[i].synthetic);
    }
    const std::vector<std::tuple<Key, bool, bool>> expected = {
        {Key::left_ctrl, true, true},  {Key::left_shift, true, true}, {Key::left_shift, false, true},
        {Key::left_ctrl, false, true}, {Key::escape, true, false},    {Key::escape, false, false}};
    EXPECT_EQ(got, expected);
}

TEST(X11Keys, HeldModifiersAreLetGoAndPressedAgain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    ASSERT_TRUE(poll([&] {
        (void)std::system("xdotool key F13 2>/dev/null");
        return heard.size() > 0;
    }));
    (void)std::system("xdotool keydown Alt_L");
    ASSERT_TRUE(poll([&] {
        std::lock_guard lock(heard.mu);
        return !heard.events.empty() && heard.events.back().key == Key::left_alt && heard.events.back().press;
    }));
    const std::size_t from = heard.size();
    auto& inj = inject::system_injector();
    ASSERT_TRUE(inj.release_held_modifiers());
    ASSERT_TRUE(inj.restore_modifiers());
    EXPECT_TRUE(inj.wait_seen(2s));
    // The user's own release still arrives, because the key is down again.
    (void)std::system("xdotool keyup Alt_L");
    ASSERT_TRUE(poll([&] { return heard.size() >= from + 3; }));
    std::lock_guard lock(heard.mu);
    ASSERT_EQ(heard.events.size(), from + 3);
    EXPECT_TRUE(heard.events[from].synthetic && !heard.events[from].press);
    EXPECT_TRUE(heard.events[from + 1].synthetic && heard.events[from + 1].press);
    EXPECT_FALSE(heard.events[from + 2].synthetic);
    EXPECT_FALSE(heard.events[from + 2].press);
    EXPECT_EQ(heard.events[from + 2].key, Key::left_alt);
}

TEST(EwmhForeground, FollowsTheActiveWindowAndNeverAnswersForAClosedOne) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    pid_t pid = spawn({"xmessage", "-name", "roadprobe", "-title", "Road probe window", "probe"});
    ASSERT_GT(pid, 0);
    auto& probe = foreground::system_probe();
    EXPECT_TRUE(poll([&] {
        (void)std::system(
            "xdotool search --sync --name '^Road probe window$' windowactivate --sync >/dev/null 2>&1");
        return probe.program_file() == std::optional<std::string>("xmessage");
    })) << probe.program_file().value_or("(none)");
    EXPECT_EQ(probe.title(), "Road probe window");
    stop(pid);
    // The window manager may keep naming the destroyed window as active; that must not be taken for it.
    EXPECT_TRUE(poll([&] { return probe.program_file() != std::optional<std::string>("xmessage"); }));
}

}  // namespace
}  // namespace q::platform
