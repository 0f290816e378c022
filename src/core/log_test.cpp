/*
 * Checks the logger from both ends: the first two tests install a sink and read back what it was
 * handed, while the printing test runs with no sink and captures the process's real output
 * streams. The installed sink is shared by the whole process, so a Capture has to be gone before a
 * test can expect printed lines. The last test covers the conversion of durations to milliseconds
 * and needs neither.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace q::log {
namespace {

struct Captured {
    bool is_error;
    std::string text;
};

// Stays installed for exactly its own lifetime. The destructor removes it before the mutex and the
// vector are destroyed, so no later line reaches a dead object.
class Capture : public Sink {
public:
    Capture() { set_sink(this); }
    ~Capture() override { set_sink(nullptr); }
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mutex);
        lines.push_back({is_error, std::string(text)});
    }
    std::mutex mutex;
    std::vector<Captured> lines;
};

TEST(Log, PrefixesEachLineAndKeepsItsStream) {
    Capture capture;
    info("starting");
    error("learning: failed to log dictation: {}", "disk full");
    // 2.25 is exact in binary, so one decimal is a true tie and goes to the even digit: 2.2, not
    // 2.3.
    info("took {} ms for {} samples at {:.1f}x", 12, std::size_t{16000}, 2.25);
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_FALSE(capture.lines[0].is_error);
    EXPECT_EQ(capture.lines[0].text, "[quillomat] starting");
    EXPECT_TRUE(capture.lines[1].is_error);
    EXPECT_EQ(capture.lines[1].text, "[quillomat] learning: failed to log dictation: disk full");
    EXPECT_EQ(capture.lines[2].text, "[quillomat] took 12 ms for 16000 samples at 2.2x");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) info("thread {} line {}", t, i);
        });
    for (auto& th : threads) th.join();
    ASSERT_EQ(capture.lines.size(), 1600u);
    // next[t] is the number thread t must show next: threads may interleave, but each one's own
    // lines keep their order.
    std::vector<int> next(8, 0);
    for (const auto& l : capture.lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.text.c_str(), "[quillomat] thread %d line %d", &t, &i), 2) << l.text;
        ASSERT_EQ(i, next[static_cast<std::size_t>(t)]++) << l.text;
    }
}

// Printing (no sink): the line reaches the real stream whole, with its prefix and a line break.
TEST(Log, PrintsToStdoutAndStderr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    info("to {}", "stdout");
    error("to {}", "stderr");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[quillomat] to stdout\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[quillomat] to stderr\n");
}

TEST(Log, MillisecondsAreWholeAndTruncated) {
    using namespace std::chrono;
    struct Case {
        steady_clock::duration d;
        long long expected;
    };
    // 2'500'999'999 ns is 2500.999999 ms and has to give 2500, where rounding would give 2501.
    const Case cases[] = {
        {duration_cast<steady_clock::duration>(microseconds(999)), 0},
        {duration_cast<steady_clock::duration>(microseconds(1999)), 1},
        {duration_cast<steady_clock::duration>(seconds(3)), 3000},
        {duration_cast<steady_clock::duration>(nanoseconds(2'500'999'999)), 2500},
    };
    for (const auto& c : cases) EXPECT_EQ(ms(c.d), c.expected);
}

}  // namespace
}  // namespace q::log
