/*
 * Drives the path from device audio to the mono float buffer, first through the mixing and
 * conversion functions alone, then through a whole input stream on a scripted fake host. The
 * fixture installs the fake host and an error log around each test. A stream test sets the script,
 * opens the default input, feeds blocks by hand and reads what arrived through contents, so no
 * sound device takes part. The script has to be set before the input is opened, because opening is
 * what meets the scripted configuration or failure.
 */
#include "dictation/capture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/fake/audio.h"
#include "support/log_capture.h"

namespace q::dictation {
namespace {

namespace audio = platform::audio;

// Returns a copy made under the buffer's mutex, so assertions work on a snapshot and hold no lock
// while a stream may still append.
std::vector<float> contents(CaptureBuffer& b) {
    std::lock_guard lock(b.mutex);
    return b.samples;
}

TEST(CaptureFrames, MixesEachFrameToOneSample) {
    struct Case {
        const char* name;
        std::vector<float> block;
        std::uint16_t channels;
        std::vector<float> appended;
    };
    // A short last frame is divided by the full channel count: 0.6 alone in a stereo block gives
    // 0.6 / 2 = 0.3, not 0.6.
    const std::vector<Case> cases = {
        {"stereo", {0.5f, -0.5f, 1.0f, 1.0f}, 2, {0.0f, 1.0f}},
        {"short last frame still divided by the channel count", {0.2f, 0.4f, 0.6f}, 2, {0.3f, 0.3f}},
        {"mono unchanged", {0.1f, -0.7f, 0.25f}, 1, {0.1f, -0.7f, 0.25f}},
        {"zero channels taken as mono", {0.1f, 0.2f}, 0, {0.1f, 0.2f}},
        {"four channels", {1.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.25f, 0.25f, 0.25f}, 4, {0.25f, 0.25f}},
        {"empty block", {}, 2, {}},
    };
    for (const Case& c : cases) {
        CaptureBuffer b;
        capture_frames(b, c.block, c.channels);
        const std::vector<float> got = contents(b);
        // Stops the test on a length mismatch, since the loop below indexes both vectors by the
        // length of one.
        ASSERT_EQ(got.size(), c.appended.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.appended[i]) << c.name << " #" << i;
    }
}

TEST(CaptureFrames, BlockCrossingTheCapIsKeptWholeAndLaterBlocksAreDropped) {
    CaptureBuffer b;
    // One sample below the cap, so the next block is still accepted. It mixes 480 stereo frames to
    // 480 samples: 8,639,999 + 480 = 8,640,479.
    b.samples.assign(kCaptureCap - 1, 0.0f);
    const std::vector<float> block(480 * 2, 0.5f);
    capture_frames(b, block, 2);
    EXPECT_EQ(contents(b).size(), 8'640'479u);
    capture_frames(b, block, 2);
    capture_frames(b, block, 1);
    EXPECT_EQ(contents(b).size(), 8'640'479u);
}

TEST(CaptureFrames, SixteenBitValuesScaleBy32767) {
    // The divisor is 32767 on both sides, so the lowest value lands just below -1. Code that uses
    // the samples cannot count on a strict -1 to 1 range.
    const std::vector<std::int16_t> in = {32767, 0, -32768, 16384};
    const std::vector<float> out = i16_to_float(in);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], -1.0000305f);
    EXPECT_FLOAT_EQ(out[3], 16384.0f / 32767.0f);
}

class OpenInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Host and sink are plain pointers to fixture members, so TearDown clears both before the
        // members are destroyed.
        audio::set_host(&host_);
        log::set_sink(&log_);
    }
    void TearDown() override {
        audio::set_host(nullptr);
        log::set_sink(nullptr);
    }
    audio::FakeHost host_;
    q::testing::ErrorLog log_;
};

TEST_F(OpenInputTest, FailuresLeaveNoStreamRunning) {
    struct Case {
        const char* name;
        audio::FakeHost::Script script;
        const char* error;
    };
    // A configuration that is accepted, so the rows using it fail in a later step: reading the
    // configuration, building the stream or starting it.
    const audio::StreamConfig f32{2, 48000, audio::SampleFormat::F32};
    const std::vector<Case> cases = {
        {"no device", {}, "no default input device"},
        {"unsigned 16-bit device", {audio::StreamConfig{1, 44100, audio::SampleFormat::U16}}, "unsupported input sample format: U16"},
        {"64-bit float device", {audio::StreamConfig{1, 44100, audio::SampleFormat::F64}}, "unsupported input sample format: F64"},
        {"configuration unknown", {f32, "device busy"}, "device busy"},
        {"build fails", {f32, "", "cannot build"}, "cannot build"},
        {"start fails", {f32, "", "", "cannot start"}, "cannot start"},
    };
    for (const Case& c : cases) {
        host_.set_script(c.script);
        auto capture = open_default_input();
        ASSERT_FALSE(capture) << c.name;
        EXPECT_EQ(capture.error(), c.error) << c.name;
        // Matters most for the failed start, where a stream has been built and has to be gone
        // again.
        EXPECT_EQ(host_.live_streams(), 0) << c.name;
    }
    EXPECT_TRUE(log_.errors.empty());  // the callers log
}

TEST_F(OpenInputTest, FloatStreamMixesToMonoAtTheDeviceRateUntilStopped) {
    host_.set_script({audio::StreamConfig{2, 48000, audio::SampleFormat::F32}});
    auto capture = open_default_input();
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->sampleRate, 48000u);
    const std::vector<float> block = {0.5f, -0.5f, 1.0f, 0.5f};
    EXPECT_EQ(host_.feed(std::span<const float>(block)), 1);

    // A second owner of the buffer, to show below that taking the samples empties the shared
    // buffer instead of copying from it.
    std::shared_ptr<CaptureBuffer> kept = capture->buffer;
    const std::vector<float> taken = stop_and_take(*capture);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_FLOAT_EQ(taken[0], 0.0f);
    EXPECT_FLOAT_EQ(taken[1], 0.75f);
    // After the stop nothing more arrives.
    EXPECT_EQ(host_.feed(std::span<const float>(block)), 0);
    EXPECT_EQ(host_.live_streams(), 0);
    EXPECT_TRUE(contents(*kept).empty());
}

TEST_F(OpenInputTest, SixteenBitStreamIsConvertedThenMixed) {
    host_.set_script({audio::StreamConfig{2, 16000, audio::SampleFormat::I16}});
    auto capture = open_default_input();
    ASSERT_TRUE(capture) << capture.error();
    // The second frame gives (-32768 / 32767 + 0) / 2, about -0.500015.
    const std::vector<std::int16_t> block = {32767, 32767, -32768, 0};
    host_.feed(std::span<const std::int16_t>(block));
    const std::vector<float> got = contents(*capture->buffer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FLOAT_EQ(got[0], 1.0f);
    EXPECT_FLOAT_EQ(got[1], -32768.0f / 32767.0f / 2.0f);
}

TEST_F(OpenInputTest, StreamErrorsAreLoggedAndTheRecordingGoesOn) {
    host_.set_script({audio::StreamConfig{1, 16000, audio::SampleFormat::F32}});
    auto capture = open_default_input();
    ASSERT_TRUE(capture) << capture.error();
    // Raised twice to show that equal errors are not merged: each gives its own line, and the
    // block fed afterwards still arrives.
    host_.raise_error("device unplugged");
    host_.raise_error("device unplugged");
    const std::vector<float> block = {0.25f};
    host_.feed(std::span<const float>(block));
    EXPECT_EQ(log_.errors, (std::vector<std::string>{"[quillomat] audio stream error: device unplugged",
                                                      "[quillomat] audio stream error: device unplugged"}));
    EXPECT_EQ(contents(*capture->buffer), std::vector<float>{0.25f});
}

}  // namespace
}  // namespace q::dictation
