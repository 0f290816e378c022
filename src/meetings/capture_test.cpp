#include "meetings/capture.h"

#include "meetings/test_fixture.h"

namespace q::meetings {
namespace {

namespace fs = std::filesystem;
namespace audio = platform::audio;
using namespace std::chrono_literals;
using testing::read_file;

// All samples of a WAV file the recorder wrote, as stored.
std::vector<std::int16_t> pcm_of(const fs::path& path) {
    // The samples start after a 44-byte header. The file must be at least that long, since the
    // size is unsigned and the subtraction would wrap.
    const std::string bytes = read_file(path);
    std::vector<std::int16_t> out((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}

// The recorder on a thread of its own, as the meeting's recorder thread runs it.
struct Recording {
    // The shorter pass of 20 ms replaces the default 250 ms, so the loop reacts quickly to fed
    // samples and to the stop flag.
    explicit Recording(const fs::path& folder, CaptureOptions options = {kMeetingCapSeconds, 20ms})
        : thread([this, folder, options] { result = record_meeting_audio("mtg-1", folder, stop, options); }) {}
    // Joining first makes the result complete and visible to this thread. It also works after the
    // recorder has ended by itself, as the flag then changes nothing.
    Result<CaptureOutcome> finish() {
        stop.store(true);
        if (thread.joinable()) thread.join();
        return result;
    }
    std::atomic<bool> stop{false};
    Result<CaptureOutcome> result = fail("not run");
    // Declared last so that stop and result are initialised before the thread starts using them.
    std::thread thread;
};

class Capture : public testing::MeetingsTest {
  protected:
    void SetUp() override {
        MeetingsTest::SetUp();
        folder_ = meetings() / "mtg-1";
        fs::create_directories(folder_);
    }
    bool streams_playing(int n) {
        return q::testing::poll_until(q::testing::kWorkDeadline,
                                      [&] { return host_.playing_streams() == n; });
    }
    fs::path folder_;
};

TEST(MeetingAudio, FramesAreMixedToMonoAndSixteenBitSamplesScaled) {
    SampleList list;
    const std::vector<float> stereo{0.5f, -0.5f, 1.0f, 1.0f};
    on_meeting_audio(list, stereo, 2);
    // The means of the two frames: (0.5 - 0.5) / 2 = 0 and (1 + 1) / 2 = 1.
    EXPECT_EQ(list.samples, (std::vector<float>{0.0f, 1.0f}));
    const std::vector<std::int16_t> ints{-32768, 32767};
    on_meeting_samples_i16(list, ints, 1);
    // Integers are divided by 32,767, so the lowest one lands just below -1. Converting it back
    // gives -32,767, which shows that to_pcm16 limits its input.
    EXPECT_EQ(list.samples, (std::vector<float>{0.0f, 1.0f, -32768.0f / 32767.0f, 1.0f}));
    EXPECT_EQ(to_pcm16(list.samples[2]), -32767);
}

TEST_F(Capture, BothTracksAreRecordedAtTheirOwnRatesAndFinalised) {
    devices(16'000, 1, /*monitor=*/true);
    Recording r(folder_);
    ASSERT_TRUE(streams_playing(2));
    const std::vector<float> mic(16'000, 0.5f);       // one second of microphone
    // 9,600 interleaved values are 4,800 frames, which is 0.1 s at 48 kHz.
    const std::vector<float> sys(2 * 4'800, 0.25f);   // 0.1 s of stereo output
    EXPECT_EQ(host_.feed_input(mic), 1);
    EXPECT_EQ(host_.feed_monitor(sys), 1);
    auto outcome = r.finish();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->systemAudio);
    EXPECT_EQ(outcome->end, CaptureEnd::stopped);
    EXPECT_FLOAT_EQ(outcome->recordedSeconds, 1.0f);

    const std::string mic_bytes = read_file(folder_ / "mic.wav");
    // The second argument is the size of the data in bytes: 16,000 samples of two bytes.
    EXPECT_EQ(mic_bytes.substr(0, 44), wav_header(16'000, 32'000));
    // 0.5 * 32,767 is 16,383.5, and the fraction is cut off rather than rounded; likewise 0.25
    // gives 8,191 in the system track.
    EXPECT_EQ(pcm_of(folder_ / "mic.wav"), std::vector<std::int16_t>(16'000, 16383));
    EXPECT_EQ(read_file(folder_ / "sys.wav").substr(24, 4), std::string("\x80\xbb\0\0", 4)) << "48 kHz";
    auto sys_pcm = pcm_of(folder_ / "sys.wav");
    // The length is only a lower bound, because silence may have been added, depending on how long
    // the run took. The count of 8,191 picks out the fed frames.
    ASSERT_GE(sys_pcm.size(), 4'800u);
    EXPECT_EQ(std::count(sys_pcm.begin(), sys_pcm.end(), std::int16_t{8191}), 4'800);
    EXPECT_EQ(host_.live_streams(), 0) << "both streams closed";
}

// The sound server hands the microphone over at 16 kHz at most (it resamples); the other side keeps its rate up to
// 48 kHz. An hour of both is then at most 16,000 + 48,000 samples of two bytes a second: about 460 MB.
TEST_F(Capture, TheMicrophoneIsRecordedAtSixteenKilohertzAtMost) {
    // Pairs of device rate and expected file rate. Higher rates come down to 16,000, while 8,000
    // stays as it is because the limit never raises a rate.
    for (const auto& [device_rate, written_rate] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{48'000, 16'000}, {44'100, 16'000}, {16'000, 16'000}, {8'000, 8'000}}) {
        devices(device_rate, 2, /*monitor=*/true);
        Recording r(folder_);
        ASSERT_TRUE(streams_playing(2));
        const std::vector<float> second(2 * written_rate, 0.5f);  // a second of stereo, as the server delivers it
        EXPECT_EQ(host_.feed_input(second), 1);
        auto outcome = r.finish();
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_FLOAT_EQ(outcome->recordedSeconds, 1.0f) << device_rate;
        EXPECT_EQ(read_file(folder_ / "mic.wav").substr(0, 44), wav_header(written_rate, 2 * written_rate)) << device_rate;
        EXPECT_EQ(read_file(folder_ / "sys.wav").substr(24, 4), std::string("\x80\xbb\0\0", 4)) << "48 kHz";
    }
}

// Covers both ways to end up without a system track: no monitor at all, which is silent, and a
// monitor that refuses to play, which is logged. The recording succeeds in either case.
TEST_F(Capture, WithoutASystemTrackOnlyTheMicrophoneIsKept) {
    devices(16'000, 1, /*monitor=*/false);
    Recording quiet(folder_);
    ASSERT_TRUE(streams_playing(1));
    auto outcome = quiet.finish();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->systemAudio);
    EXPECT_FALSE(fs::exists(folder_ / "sys.wav"));
    EXPECT_TRUE(got_.lines.empty()) << got_.lines.front();

    audio::FakeHost::Script s;
    s.device = audio::StreamConfig{1, 16'000, audio::SampleFormat::F32};
    s.monitor = audio::StreamConfig{2, 48'000, audio::SampleFormat::F32};
    s.monitor_play_error = "loopback refused";
    host_.set_script(s);
    Recording refused(folder_);
    ASSERT_TRUE(streams_playing(1));
    outcome = refused.finish();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->systemAudio);
    // sys.wav was created before the loopback refused to play, so its absence shows that the
    // recorder removed it.
    EXPECT_FALSE(fs::exists(folder_ / "sys.wav"));
    EXPECT_TRUE(got_.has_line("E [quillomat] system-audio loopback unavailable: loopback refused"));
}

TEST_F(Capture, MicrophoneFailuresEndBeforeAnyLoopPass) {
    audio::FakeHost::Script none;
    host_.set_script(none);
    // The flag stays down and the calls run on the test's own thread, so they return only because
    // setup fails before the loop.
    std::atomic<bool> stop{false};
    EXPECT_EQ(record_meeting_audio("mtg-1", folder_, stop).error(), "no default input device");

    audio::FakeHost::Script i32;
    i32.device = audio::StreamConfig{1, 16'000, audio::SampleFormat::I32};
    host_.set_script(i32);
    EXPECT_EQ(record_meeting_audio("mtg-1", folder_, stop).error(), "unsupported sample format: I32");
    // The size field of an empty file is the 44-byte header less its first 8 bytes, 36 or 0x24.
    EXPECT_EQ(read_file(folder_ / "mic.wav").substr(0, 8), std::string("RIFF\x24\0\0\0", 8))
        << "an empty, valid file stays";
    EXPECT_EQ(read_file(folder_ / "mic.wav").size(), 44u);

    // Raised before the first pass: still valid, finalised files.
    devices();
    stop.store(true);
    auto outcome = record_meeting_audio("mtg-1", folder_, stop);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(read_file(folder_ / "mic.wav").substr(0, 8), std::string("RIFF\x24\0\0\0", 8));
    // State events are sent from inside the loop, which a flag raised beforehand skips entirely.
    EXPECT_TRUE(got_.copy_events().empty());
}

TEST_F(Capture, TheSystemTrackIsPaddedWithSilenceToTheWallClock) {
    MeetingTrack track;
    auto made = create_meeting_wav(folder_ / "sys.wav", 48'000);
    ASSERT_TRUE(made);
    track = std::move(*made);
    ASSERT_TRUE(fill_meeting_silence(track, 10s));
    // 10 s at 48,000 Hz is 480,000 frames; the allowed lag of half a second, 24,000 frames, makes
    // 456,000 the least.
    EXPECT_GE(track.frames, 456'000u);
    EXPECT_LE(track.frames, 480'000u);
    const std::uint64_t after_first = track.frames;
    ASSERT_TRUE(fill_meeting_silence(track, 10s));
    EXPECT_EQ(track.frames, after_first) << "nothing more for the same instant";
    ASSERT_TRUE(track.writer.finalise());
    auto pcm = pcm_of(folder_ / "sys.wav");
    EXPECT_EQ(pcm.size(), after_first);
    EXPECT_EQ(std::count(pcm.begin(), pcm.end(), std::int16_t{0}), static_cast<long>(pcm.size()));
}

TEST_F(Capture, WholeSecondsAreReportedOnceWithTheirFraction) {
    devices(16'000, 1, false);
    Recording r(folder_);
    ASSERT_TRUE(streams_playing(1));
    const std::vector<float> block(48'160, 0.0f);  // 3.01 s
    host_.feed_input(block);
    ASSERT_TRUE(
        q::testing::poll_until(q::testing::kWorkDeadline, [&] { return got_.copy_events().size() == 1; }));
    const std::vector<float> tenth(1'600, 0.0f);
    host_.feed_input(tenth);
    auto outcome = r.finish();
    ASSERT_TRUE(outcome);
    auto events = got_.copy_events();
    ASSERT_EQ(events.size(), 1u) << "3.11 s is still the third second";
    EXPECT_EQ(json::write_compact(events[0]),
              R"({"phase":"recording","meetingId":"mtg-1","seconds":3.009999990463257,"progress":null})");
}

TEST_F(Capture, TheRecordingEndsByItselfAtTheCapAndWhenTheMicrophoneGoes) {
    // The cap holds on the wall clock as well: a microphone that delivers nothing still ends.
    devices(16'000, 1, true);
    Recording capped(folder_, CaptureOptions{1.0, 20ms});
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] {
        return got_.has_line("E [quillomat] meeting hit the 1s cap; stopping");
    }));
    capped.thread.join();  // ends without anyone raising the stop flag
    auto outcome = capped.result;
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->end, CaptureEnd::cap);

    Recording lost(folder_);
    ASSERT_TRUE(streams_playing(2));
    host_.end_input_streams("device unplugged");
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] {
        return got_.has_line("E [quillomat] meeting microphone stopped delivering sound; stopping");
    }));
    outcome = lost.finish();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->end, CaptureEnd::microphone_lost);
    EXPECT_TRUE(got_.has_line("E [quillomat] meeting audio stream error: device unplugged"));
}

}  // namespace
}  // namespace q::meetings
