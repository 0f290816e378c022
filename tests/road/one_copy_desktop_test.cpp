// One copy of the real program per data folder, under the test desktop: a start while the program runs (as
// from the applications menu) hands over to it and ends, so a dictation lands once; two starts at the same
// moment (autostart and a hurried click) leave exactly one, with its language-model servers; and a start after
// the program was killed outright runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/child.h"
#include "core/json.h"
#include "field.h"
#include "formatting/servers.h"
#include "support/dictate.h"
#include "support/poll.h"
#include "support/scratch_home.h"
#include "support/servers_home.h"
#include "support/sh.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::Field;
using q::testing::kWorkDeadline;
using q::testing::sh;
namespace fs = std::filesystem;
namespace json = q::json;

const std::string kData = QUILLOMAT_TEST_DATA;
const std::string kProbe = QUILLOMAT_RESILIENCE_PROBE;

// A home whose program is set up and has its speech model; with `servers`, one whose program also starts its
// language-model servers (support/servers_home.h).
struct Home : q::testing::ScratchHome {
    explicit Home(bool servers) : ScratchHome("one-copy") {
        if (servers) {
            q::testing::set_up_with_servers(*this, kData, QUILLOMAT_LLAMA_SERVER_BIN);
            return;
        }
        settings(R"({"firstRunComplete": true})");
        model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    }
    std::map<std::string, std::string> env() const { return q::testing::servers_env(*this); }
};

std::string transcript(Child& program) {
    std::string all;
    for (const auto& l : program.lines()) all += l + "\n";
    return all + program.stderr_text();
}

// What the program itself wrote (the probe adds lines of its own).
std::vector<std::string> own_lines(Child& program) {
    std::vector<std::string> out;
    for (const auto& l : program.lines())
        if (l.starts_with("[quillomat] ")) out.push_back(l);
    return out;
}

std::string handed_over_to(pid_t pid) {
    return "[quillomat] already running (pid " + std::to_string(pid) + "): its window is shown instead";
}

// Whether the program shows a normal window (its manager) on the desktop.
bool shows_its_manager(Child& program) {
    return sh("for w in $(xdotool search --onlyvisible --pid " + std::to_string(program.pid()) +
              " 2>/dev/null); do xprop -id $w _NET_WM_WINDOW_TYPE; done")
               .find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos;
}

// Whether it wrote a line that starts with `line`.
bool said(Child& program, const std::string& line, std::chrono::milliseconds limit = 120s) {
    return program.wait_line([&](const std::string& l) { return l.starts_with("[quillomat] " + line); }, limit)
        .has_value();
}

std::vector<json::Value> copied(Child& program) {
    std::vector<json::Value> out;
    const std::string prefix = "probe: event recording-state ";
    for (const auto& l : program.lines()) {
        if (!l.starts_with(prefix)) continue;
        auto e = json::parse_strict(l.substr(prefix.size()));
        if (e && (*e)["state"] == "copied") out.push_back(*e);
    }
    return out;
}

// The sockets its servers were started on, from its log.
std::vector<fs::path> sockets(Child& program) {
    std::vector<fs::path> out;
    const std::string mark = ", socket ";
    for (const auto& l : program.lines()) {
        if (!l.starts_with("[quillomat] llama-server sidecar started (")) continue;
        const std::size_t at = l.find(mark), end = l.find(", ctx ");
        if (at != std::string::npos && end != std::string::npos)
            out.emplace_back(l.substr(at + mark.size(), end - at - mark.size()));
    }
    return out;
}

class OneCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    }
};

// With the program running in the background (no window open), a second start ends at once with status 0
// and one line, the first shows its manager window, and a dictation lands in the field exactly once.
TEST_F(OneCopy, ASecondStartHandsOverToTheFirst) {
    Home home(false);
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    Child first({kProbe}, home.env());
    ASSERT_TRUE(said(first, "startup: model ready, dictation enabled")) << transcript(first);
    ASSERT_TRUE(said(first, "whisper warmed")) << transcript(first);
    EXPECT_FALSE(shows_its_manager(first)) << "set up, it starts without a window";

    const auto started = std::chrono::steady_clock::now();
    Child second({kProbe}, home.env());
    const auto status = second.wait_exit(kWorkDeadline);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(status, 0) << transcript(second);
    ASSERT_TRUE(second.wait_output_closed(kWorkDeadline));
    EXPECT_EQ(own_lines(second), std::vector<std::string>{handed_over_to(first.pid())}) << transcript(second);
    EXPECT_TRUE(q::testing::poll_until(kWorkDeadline, [&] { return shows_its_manager(first); }));

    ASSERT_TRUE(field.take_focus());
    q::testing::dictate(first, kData + "/speech16k.wav");
    ASSERT_TRUE(q::testing::poll_until(90s, [&] { return copied(first).size() == 1; })) << transcript(first);
    const std::string text = copied(first)[0]["text"].get<std::string>();
    EXPECT_TRUE(field.wait_text(text + " ")) << "field: " << field.text();
    // Anything more would have come by now: the one paste was typed and read.
    q::testing::poll_until(3s, [&] { return field.text() != text + " "; });
    EXPECT_EQ(field.text(), text + " ");
    EXPECT_EQ(copied(first).size(), 1u);
    std::printf("[ figures ] a second start ended with status 0 after %lld ms\n", static_cast<long long>(took.count()));
}

// Twenty times, two starts at the same moment on one data folder: exactly one runs, the other hands over to
// it, and the one that runs has its language-model servers answering; it takes them with it when it ends.
TEST_F(OneCopy, TwoStartsAtOnceLeaveOneWithItsServers) {
    Home home(true);
    const int rounds = 20;
    int one_ran = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Child>> starts;
        starts.push_back(std::make_unique<Child>(std::vector<std::string>{kProbe}, home.env()));
        starts.push_back(std::make_unique<Child>(std::vector<std::string>{kProbe}, home.env()));
        ASSERT_TRUE(
            q::testing::poll_until(kWorkDeadline, [&] { return starts[0]->exited() || starts[1]->exited(); }))
            << "both still run\n"
            << transcript(*starts[0]) << transcript(*starts[1]);
        const std::size_t ended = starts[0]->exited() ? 0 : 1;
        Child& left = *starts[ended];
        Child& runs = *starts[1 - ended];
        EXPECT_EQ(left.wait_exit(1s), 0) << transcript(left);
        ASSERT_TRUE(left.wait_output_closed(kWorkDeadline));
        EXPECT_EQ(own_lines(left), std::vector<std::string>{handed_over_to(runs.pid())}) << transcript(left);

        ASSERT_TRUE(q::testing::poll_until(120s, [&] { return !sockets(runs).empty(); })) << transcript(runs);
        for (const fs::path& socket : sockets(runs))
            EXPECT_TRUE(q::formatting::wait_socket_ready(socket, 120)) << socket << "\n" << transcript(runs);
        EXPECT_FALSE(runs.exited()) << transcript(runs);
        const fs::path folder = sockets(runs)[0].parent_path();
        ::kill(runs.pid(), SIGTERM);
        EXPECT_EQ(runs.wait_exit(kWorkDeadline), 0) << transcript(runs);
        EXPECT_FALSE(fs::exists(folder)) << "its servers' folder goes with it";
        one_ran += !HasFailure();
        if (HasFailure()) break;
    }
    std::printf("[ figures ] %d rounds of two starts at the same moment: exactly one ran, with its servers, in %d\n",
                rounds, one_ran);
}

// A start while the program is ending (Quit, a logout) is never told a window was shown: it waits until the
// program is gone and runs in its place. Ten rounds, each second start made the moment the first is told to end.
TEST_F(OneCopy, AStartWhileTheProgramEndsRunsInItsPlace) {
    Home home(true);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto env = home.env();
        // Its exit takes a while, as when a meeting is stopped and written first.
        env["QUILLOMAT_PROBE_SLOW_EXIT_MS"] = "1500";
        auto first = std::make_unique<Child>(std::vector<std::string>{kProbe}, env);
        ASSERT_TRUE(q::testing::poll_until(120s, [&] { return !sockets(*first).empty(); })) << transcript(*first);
        for (const fs::path& socket : sockets(*first)) ASSERT_TRUE(q::formatting::wait_socket_ready(socket, 120));
        const std::size_t mark = first->lines().size();
        ::kill(first->pid(), SIGTERM);
        ASSERT_TRUE(first->wait_line([](const std::string& l) { return l == "[quillomat] SIGTERM received; exiting"; },
                                     kWorkDeadline, mark));
        Child second({kProbe}, home.env());
        EXPECT_EQ(first->wait_exit(kWorkDeadline), 0) << transcript(*first);
        EXPECT_TRUE(said(second, "startup: model ready, dictation enabled")) << transcript(second);
        EXPECT_FALSE(second.exited()) << transcript(second);
        for (const auto& l : own_lines(second)) EXPECT_FALSE(l.starts_with("[quillomat] already running")) << l;
        if (HasFailure()) break;
    }
}

// A program killed outright lets go of the data folder with its life: the next start runs, and holds the folder.
TEST_F(OneCopy, AStartAfterAKillRuns) {
    Home home(false);
    auto first = std::make_unique<Child>(std::vector<std::string>{kProbe}, home.env());
    ASSERT_TRUE(said(*first, "startup: model ready, dictation enabled")) << transcript(*first);
    ::kill(first->pid(), SIGKILL);
    ASSERT_TRUE(first->wait_exit(kWorkDeadline));
    first.reset();

    Child again({kProbe}, home.env());
    ASSERT_TRUE(said(again, "startup: model ready, dictation enabled")) << transcript(again);
    Child another({kProbe}, home.env());
    EXPECT_EQ(another.wait_exit(kWorkDeadline), 0) << transcript(another);
    EXPECT_TRUE(another.wait_line([&](const std::string& l) { return l == handed_over_to(again.pid()); },
                                  kWorkDeadline))
        << transcript(another);
    EXPECT_FALSE(again.exited());
}

}  // namespace
