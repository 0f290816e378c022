// Capture from the test desktop's fake microphone: whatever is played into the sink "mic_feed" comes out of the
// default source in real time.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "dictation/capture.h"
#include "dictation/mic_test.h"
#include "dictation/test_wav.h"
#include "support/level_capture.h"
#include "support/poll.h"

// run() hands this to its child, so the sound tools see the same variables as this process.
extern char** environ;

namespace q::dictation {
namespace {

namespace fs = std::filesystem;
using testing::read_wav;

std::string data(const char* name) { return std::string(QUILLOMAT_TEST_DATA) + "/" + name; }

// Runs a program to its end; answers its exit status and what it printed.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe; its error output stays with the test's own.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn. The list must end in a
    // null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    // Reads until end of file, which only comes once every write end is closed, hence the parent
    // closing its own copy first. Reading before waiting also matters: a child that fills the pipe
    // would block, and waiting for it would never end.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // With no child started there is nothing to wait for, but both pipe ends are closed by now.
    if (rc != 0) return {-1, text};
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status and reports -1, so it can't pass for success.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Where the sound is: the first and last sample above a small threshold.
struct Span {
    std::size_t first = 0, last = 0;
    bool found = false;
    // Both ends are included: first 100 and last 16099 are 16000 samples, one second at 16 kHz.
    double seconds(std::uint32_t rate) const { return found ? double(last - first + 1) / rate : 0.0; }
};

// Quiet stretches between the first and last loud sample count as part of the sound, so pauses in
// speech don't shorten it. If nothing exceeds the threshold, found stays false.
Span sound_span(const std::vector<float>& x, float threshold = 0.02f) {
    Span s;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= threshold) continue;
        if (!s.found) s.first = i;
        s.last = i;
        s.found = true;
    }
    return s;
}

struct Level {
    double peak = 0.0, rms = 0.0;
};

// Measures only inside the span, because the silence recorded before and after the playback would
// pull the RMS down. Without a sound both values are 0.
Level level(const std::vector<float>& x, const Span& s) {
    Level l;
    if (!s.found) return l;
    double sum = 0.0;
    for (std::size_t i = s.first; i <= s.last; ++i) {
        l.peak = std::max(l.peak, double(std::fabs(x[i])));
        sum += double(x[i]) * x[i];
    }
    l.rms = std::sqrt(sum / double(s.last - s.first + 1));
    return l;
}

// Records the default source while `file` plays into `sink`, and stops right after the playback has drained.
struct Recorded {
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

std::optional<Recorded> record_while_playing(const std::string& file, const std::string& sink = "mic_feed") {
    // The recording runs before the player starts, so the beginning of the sound isn't missed.
    auto capture = open_default_input();
    if (!capture) {
        // ASSERT macros return void and can't be used in a function with a result, so the failure
        // is recorded by hand and the caller checks for the empty optional.
        ADD_FAILURE() << capture.error();
        return std::nullopt;
    }
    auto [status, out] = run({"paplay", "-d", sink, file});
    EXPECT_EQ(status, 0) << out;
    // The samples are taken first, in the order written. Stopping leaves the rate in place, so it
    // can still be read.
    Recorded r{stop_and_take(*capture), capture->sampleRate};
    return r;
}

// Samples are expected interleaved and within -1 to 1. Numbers are written in the machine's own
// byte order, which is the file format's order on a little-endian machine.
void write_wav_16(const fs::path& path, std::uint32_t rate, std::uint16_t channels, const std::vector<float>& interleaved) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(bytes);
    // Rounds to nearest, unlike to_pcm16, which truncates: 0.5 becomes 16384 here.
    for (float v : interleaved) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
}

TEST(MicrophoneCapture, SpeechFilesComeBackWithTheirLengthAndLevel) {
    for (const char* name : {"speech16k.wav", "speech48k-stereo.wav"}) {
        auto wav = read_wav(data(name));
        ASSERT_TRUE(wav) << name;
        const std::vector<float> expected = testing::mono(*wav);
        // File and recording are compared by their sounding part only, since the recording has
        // silence of unknown length around it. Lengths are compared in seconds because the two
        // rates can differ.
        const Span want = sound_span(expected);
        const Level want_level = level(expected, want);
        ASSERT_TRUE(want.found);

        auto got = record_while_playing(data(name));
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(got->rate, 16000u) << name;  // the fake microphone is a 16 kHz mono device
        const Span span = sound_span(got->samples);
        ASSERT_TRUE(span.found) << name << ": nothing heard";
        const Level got_level = level(got->samples, span);
        EXPECT_NEAR(span.seconds(got->rate), want.seconds(wav->rate), 0.05 * want.seconds(wav->rate)) << name;
        EXPECT_NEAR(got_level.rms, want_level.rms, 0.10 * want_level.rms) << name;
        // The peak hangs on a single sample, which resampling can shift, so it gets more room than
        // the RMS.
        EXPECT_NEAR(got_level.peak, want_level.peak, 0.15 * want_level.peak) << name;
    }
}

TEST(MicrophoneCapture, StopKeepsEverySampleUpToTheStop) {
    auto wav = read_wav(data("tone-1k.wav"));
    ASSERT_TRUE(wav);
    const std::vector<float> tone = testing::mono(*wav);
    const double tone_seconds = sound_span(tone).seconds(wav->rate);
    // Repeated because a loss at the stop depends on timing and might not show in a single round.
    for (int round = 0; round < 3; ++round) {
        auto got = record_while_playing(data("tone-1k.wav"));
        ASSERT_TRUE(got);
        const Span span = sound_span(got->samples);
        ASSERT_TRUE(span.found) << "round " << round;
        // Losing the last fragment (20 ms) at the stop would cut the tone short by at least 2%.
        EXPECT_NEAR(span.seconds(got->rate), tone_seconds, 0.005 * tone_seconds) << "round " << round;
    }
}

// A 48 kHz stereo microphone for the length of one test, made the default source.
class StereoMicrophone : public ::testing::Test {
protected:
    void SetUp() override {
        // pactl prints the number of the module it loaded, which is needed to unload it; stoi
        // ignores the line break after it.
        auto [s1, sink] = run({"pactl", "load-module", "module-null-sink", "sink_name=q_stereo_feed", "rate=48000",
                               "channels=2"});
        ASSERT_EQ(s1, 0) << sink;
        sink_module_ = std::stoi(sink);
        // The sink's monitor, which carries what is played into it, becomes the microphone.
        auto [s2, source] = run({"pactl", "load-module", "module-remap-source", "source_name=q_stereo_mic",
                                 "master=q_stereo_feed.monitor"});
        ASSERT_EQ(s2, 0) << source;
        source_module_ = std::stoi(source);
        ASSERT_EQ(run({"pactl", "set-default-source", "q_stereo_mic"}).first, 0);
    }
    void TearDown() override {
        // Runs even if SetUp failed halfway. The usual microphone becomes the default again first,
        // then the source is unloaded before the sink whose monitor it reads.
        run({"pactl", "set-default-source", "test_mic"});
        if (source_module_ >= 0) run({"pactl", "unload-module", std::to_string(source_module_)});
        if (sink_module_ >= 0) run({"pactl", "unload-module", std::to_string(sink_module_)});
    }
    // -1 means not loaded, so TearDown leaves it alone.
    int sink_module_ = -1, source_module_ = -1;
};

TEST_F(StereoMicrophone, ChannelsAreAveragedAtTheDeviceRate) {
    // One second of a 440 Hz sine at 0.5 in the left channel only: mixed to mono its peak is 0.25.
    std::vector<float> left_only;
    // 48000 frames of two values each; the silent right channel halves every average.
    for (int i = 0; i < 48000; ++i) {
        left_only.push_back(0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 48000.0)));
        left_only.push_back(0.0f);
    }
    const fs::path file = fs::temp_directory_path() / "q-left-only.wav";
    write_wav_16(file, 48000, 2, left_only);

    auto got = record_while_playing(file.string(), "q_stereo_feed");
    fs::remove(file);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rate, 48000u);
    const Span span = sound_span(got->samples);
    ASSERT_TRUE(span.found);
    EXPECT_NEAR(span.seconds(48000), 1.0, 0.05);
    const Level l = level(got->samples, span);
    EXPECT_NEAR(l.peak, 0.25, 0.02);
    // A sine's RMS is its peak divided by the square root of 2, here about 0.177.
    EXPECT_NEAR(l.rms, 0.25 / std::sqrt(2.0), 0.02);

    auto speech = read_wav(data("speech48k-stereo.wav"));
    ASSERT_TRUE(speech);
    // Taken from the file mixed to mono, so that file and recording both count one sample per
    // frame.
    const Span want = sound_span(testing::mono(*speech));
    auto spoken = record_while_playing(data("speech48k-stereo.wav"), "q_stereo_feed");
    ASSERT_TRUE(spoken);
    EXPECT_NEAR(sound_span(spoken->samples).seconds(48000), want.seconds(48000), 0.05 * want.seconds(48000));
}

TEST(MicrophoneCapture, WithoutAWorkingSoundServerThereIsNoDevice) {
    // A socket that takes connections but never answers stands for a stuck server.
    const fs::path silent = fs::temp_directory_path() / ("q-silent-pulse-" + std::to_string(::getpid()) + ".sock");
    // Listening is enough for a client to connect: the system queues the connection though accept
    // is never called, and the client then waits for a reply that doesn't come.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    const char* real = ::getenv("PULSE_SERVER");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards `real` only
    // tells whether the variable was set at all, so that an unset one is unset again.
    const std::string saved = real ? real : "";
    // The first address fails at once, the second only by the lack of an answer; both must end in
    // the same message.
    for (const std::string& server : {std::string("unix:/nonexistent/q-no-pulse.sock"), "unix:" + silent.string()}) {
        ::setenv("PULSE_SERVER", server.c_str(), 1);
        auto capture = open_default_input();
        ASSERT_FALSE(capture) << server;
        EXPECT_EQ(capture.error(), "no default input device") << server;
    }
    if (real) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
    ::close(listener);
    fs::remove(silent);
}

using q::testing::LevelCapture;

TEST(MicrophoneTest, FiveSecondsOfLevelsThenDone) {
    LevelCapture sink;
    events::set_sink(&sink);
    auto started = start_mic_test();
    ASSERT_TRUE(started) << started.error();
    auto again = start_mic_test();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "mic test already running");

    // A 1 kHz tone at 0.25 plays into the microphone while the test runs.
    auto [status, out] = run({"paplay", "-d", "mic_feed", data("tone-1k.wav")});
    EXPECT_EQ(status, 0) << out;
    const auto deadline = std::chrono::steady_clock::now() + q::testing::kWorkDeadline;
    while (mic_test_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    events::set_sink(nullptr);
    ASSERT_FALSE(mic_test_running());

    const std::vector<json::Value> all = sink.snapshot();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(json::write_compact(all.back()), R"({"level":0.0,"done":true})");
    const std::vector<json::Value> ticks(all.begin(), all.end() - 1);
    EXPECT_GE(ticks.size(), 40u);
    EXPECT_LE(ticks.size(), 50u);
    double loudest = 0.0;
    int heard = 0;
    for (const json::Value& t : ticks) {
        EXPECT_EQ(t["done"], false);
        EXPECT_FALSE(t.contains("error")) << json::write_compact(t);
        const double level = t["level"].get<double>();
        loudest = std::max(loudest, level);
        if (level > 0.2) ++heard;
    }
    EXPECT_NEAR(loudest, 0.25, 0.02);
    EXPECT_GE(heard, 8);  // one second of tone spans about ten ticks
    EXPECT_TRUE(start_mic_test());  // a finished test lets the next one start
    while (mic_test_running() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace q::dictation
