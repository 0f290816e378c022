#include "dictation/mic_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "platform/fake/audio.h"
#include "support/level_capture.h"
#include "support/poll.h"

namespace q::dictation {
namespace {

namespace audio = platform::audio;

using q::testing::LevelCapture;

class MicTestTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio::set_host(&host_);
        events::set_sink(&events_);
    }
    void TearDown() override {
        // A test thread still running would outlive the fake host.
        wait_until([] { return !mic_test_running(); }, q::testing::kWorkDeadline);
        events::set_sink(nullptr);
        audio::set_host(nullptr);
    }
    template <typename F>
    static bool wait_until(F condition, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    audio::FakeHost host_;
    LevelCapture events_;
};

TEST_F(MicTestTest, WithoutAMicrophoneOneErrorReportThenDoneAndANewTestMayStart) {
    for (int round = 0; round < 2; ++round) {
        events_.levels.clear();
        auto started = start_mic_test();
        ASSERT_TRUE(started) << started.error();
        EXPECT_TRUE(started->is_null());
        ASSERT_TRUE(wait_until([this] { return events_.done(); }, q::testing::kWorkDeadline));
        ASSERT_TRUE(wait_until([] { return !mic_test_running(); }, q::testing::kWorkDeadline));
        std::vector<std::string> written;
        for (const json::Value& v : events_.snapshot()) written.push_back(json::write_compact(v));
        EXPECT_EQ(written, (std::vector<std::string>{R"({"level":0.0,"done":false,"error":"no default input device"})",
                                                     R"({"level":0.0,"done":true})"}));
    }
}

TEST_F(MicTestTest, TicksReportTheLoudestNewSampleAndASecondStartIsRefused) {
    host_.set_script({audio::StreamConfig{2, 48000, audio::SampleFormat::F32}});
    auto first = start_mic_test();
    ASSERT_TRUE(first) << first.error();
    auto second = start_mic_test();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "mic test already running");

    ASSERT_TRUE(wait_until([this] { return host_.playing_streams() == 1 && !events_.snapshot().empty(); },
                           q::testing::kWorkDeadline));
    // Frames average to -0.6 and 0.2; a NaN frame is ignored.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> block = {-0.5f, -0.7f, 0.1f, 0.3f, nan, nan};
    host_.feed(std::span<const float>(block));

    ASSERT_TRUE(wait_until([this] { return events_.done(); }, q::testing::kWorkDeadline));
    ASSERT_TRUE(wait_until([] { return !mic_test_running(); }, q::testing::kWorkDeadline));
    EXPECT_EQ(host_.live_streams(), 0);

    const std::vector<json::Value> all = events_.snapshot();
    const std::vector<json::Value> ticks(all.begin(), all.end() - 1);
    EXPECT_EQ(json::write_compact(all.back()), R"({"level":0.0,"done":true})");
    EXPECT_GE(ticks.size(), 40u);
    EXPECT_LE(ticks.size(), 50u);  // each tick follows a 100 ms pause within five seconds
    int loud = 0;
    for (const json::Value& t : ticks) {
        EXPECT_EQ(t["done"], false);
        EXPECT_FALSE(t.contains("error"));
        const double level = t["level"].get<double>();
        if (level != 0.0) {
            ++loud;
            EXPECT_FLOAT_EQ(static_cast<float>(level), 0.6f);
        }
    }
    EXPECT_EQ(loud, 1);  // only the tick that saw the block; later ticks see nothing new

    auto again = start_mic_test();
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST_F(MicTestTest, OpenFailureOfAPresentDeviceIsReported) {
    host_.set_script({audio::StreamConfig{1, 16000, audio::SampleFormat::F32}, "", "", "device is busy"});
    // Called directly, it returns after both reports, so no polling is needed. The open fails
    // before the loop, so the 300 ms are never spent.
    run_mic_test(std::chrono::milliseconds(300));
    std::vector<std::string> written;
    for (const json::Value& v : events_.snapshot()) written.push_back(json::write_compact(v));
    EXPECT_EQ(written, (std::vector<std::string>{R"({"level":0.0,"done":false,"error":"device is busy"})",
                                                 R"({"level":0.0,"done":true})"}));
}

}  // namespace
}  // namespace q::dictation
