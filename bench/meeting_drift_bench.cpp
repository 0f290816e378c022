// Drift between the two tracks of a meeting recording, on the test desktop's PulseAudio (run it inside the
// test desktop: scripts/in-desktop.sh <build>/desktop-run <build>/bench/q_meeting_drift_bench [SECONDS]).
// Records SECONDS (default 300) of the fake microphone and the default output's monitor, as a meeting does;
// a 1 kHz tone is played into both at once near the start and near the end. The tone's distance between
// its two plays, measured in each file, differs by the drift between the tracks (the fixed delay of each path
// cancels out).
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "meetings/capture.h"
#include "meetings/wav.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTone = std::string(QUILLOMAT_BENCH_DATA) + "/tone-1k.wav";

void play_tone_into_both() {
    const std::string cmd = "paplay -d mic_feed " + kTone + " & paplay -d test_sink " + kTone + " & wait";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "drift_bench: paplay failed\n");
}

struct Track {
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

Track load(const fs::path& path) {
    Track t;
    auto r = q::meetings::WavReader::open(path);
    if (!r) {
        std::fprintf(stderr, "drift_bench: %s\n", r.error().c_str());
        std::exit(2);
    }
    t.rate = r->rate();
    (void)r->read(1u << 31, t.samples);
    return t;
}

// The first sample at or after `from` seconds that is loud enough to be the tone (0.25 played, 0.1 wanted).
double onset(const Track& t, double from) {
    for (std::size_t i = static_cast<std::size_t>(from * t.rate); i < t.samples.size(); ++i)
        if (std::fabs(t.samples[i]) > 0.1f) return static_cast<double>(i) / t.rate;
    return -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 300.0;
    if (!std::getenv("DISPLAY") || seconds < 10) {
        std::fprintf(stderr, "usage (inside the test desktop): q_meeting_drift_bench [SECONDS >= 10]\n");
        return 2;
    }
    char tmpl[] = "/tmp/q-drift-bench-XXXXXX";
    const fs::path folder = mkdtemp(tmpl);
    std::atomic<bool> stop{false};
    q::Result<q::meetings::CaptureOutcome> outcome = q::fail("not run");
    std::thread recorder([&] { outcome = q::meetings::record_meeting_audio("mtg-bench", folder, stop); });

    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    play_tone_into_both();
    std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds - 3.0));
    play_tone_into_both();
    std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));
    stop.store(true);
    recorder.join();
    if (!outcome || !outcome->systemAudio) {
        std::fprintf(stderr, "drift_bench: %s\n", outcome ? "no system track" : outcome.error().c_str());
        return 2;
    }
    const Track mic = load(folder / "mic.wav");
    const Track sys = load(folder / "sys.wav");
    fs::remove_all(folder);
    const double half = seconds / 2;
    const double m1 = onset(mic, 0), m2 = onset(mic, half), s1 = onset(sys, 0), s2 = onset(sys, half);
    if (m1 < 0 || m2 < 0 || s1 < 0 || s2 < 0) {
        std::fprintf(stderr, "drift_bench: a tone was not found (mic %.3f %.3f, sys %.3f %.3f)\n", m1, m2, s1, s2);
        return 2;
    }
    const double mic_len = static_cast<double>(mic.samples.size()) / mic.rate;
    const double sys_len = static_cast<double>(sys.samples.size()) / sys.rate;
    std::printf("recorded %.1f s: mic.wav %.3f s at %u Hz, sys.wav %.3f s at %u Hz\n", seconds, mic_len, mic.rate,
                sys_len, sys.rate);
    std::printf("tone at mic %.3f / %.3f s, sys %.3f / %.3f s\n", m1, m2, s1, s2);
    std::printf("offset between the tracks: %.1f ms at the start, %.1f ms at the end\n", (s1 - m1) * 1000,
                (s2 - m2) * 1000);
    std::printf("drift between mic.wav and sys.wav: %.1f ms\n", std::fabs((s2 - s1) - (m2 - m1)) * 1000);
    std::printf("length difference: %.1f ms\n", std::fabs(mic_len - sys_len) * 1000);
    return 0;
}
