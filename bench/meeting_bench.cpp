// Meeting processing, two ways:
//   q_meeting_bench ratio [MINUTES]   our processing of a two-track meeting (read the WAVs window by window,
//                                      resample, recognise, tag, merge, save) against bare whisper_full_with_state
//                                      calls on the same 16 kHz windows, prepared in memory beforehand; run in
//                                      pairs, the order swapped each time, medians reported.
//   q_meeting_bench memory             peak memory of processing a 10-minute and a 60-minute meeting, each in a
//                                      process of its own; the two must be alike, since tracks are streamed.
// The meetings are made from test-data/speech16k.wav: the user's speech on a 16 kHz microphone track, the other
// side's on a 48 kHz system track, taking turns. QUILLOMAT_BENCH_WHISPER_MODEL names the model (default: the
// small generated model of the tests; the one with tiny.en's dimensions takes most of an hour here).
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <whisper.h>

#include "bare_whisper.h"
#include "dictation/engine.h"
#include "dictation/recognition.h"
#include "meetings/processing.h"
#include "meetings/store.h"
#include "meetings/wav.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using namespace q;

const std::string kData = QUILLOMAT_BENCH_DATA;

std::vector<float> load_speech() {
    auto r = meetings::WavReader::open(kData + "/speech16k.wav");
    std::vector<float> out;
    if (r) (void)r->read(1u << 26, out);
    return out;
}

// A track of `seconds` at `rate`: the speech, then silence for as long, over and over; `delay` seconds of
// silence first so the two sides take turns. Written a block at a time.
void write_track(const fs::path& path, std::uint32_t rate, double seconds, double delay,
                 const std::vector<float>& speech16k) {
    const std::vector<float> speech = dictation::resample_linear(speech16k, 16'000, rate);
    auto w = meetings::WavWriter::create(path, rate);
    if (!w) {
        std::fprintf(stderr, "meeting_bench: %s\n", w.error().c_str());
        std::exit(2);
    }
    const auto total = static_cast<std::uint64_t>(seconds * rate);
    const auto lead = static_cast<std::uint64_t>(delay * rate);
    const std::uint64_t period = speech.size() * 2;
    std::vector<std::int16_t> block;
    for (std::uint64_t i = 0; i < total;) {
        block.clear();
        for (; i < total && block.size() < 65'536; ++i) {
            const std::uint64_t at = i < lead ? period : (i - lead) % period;
            block.push_back(at < speech.size() ? meetings::to_pcm16(speech[at]) : 0);
        }
        (void)w->write(block);
    }
    (void)w->finalise();
}

fs::path make_meeting(double minutes) {
    char tmpl[] = "/tmp/q-meeting-bench-XXXXXX";
    const fs::path folder = fs::path(mkdtemp(tmpl)) / "mtg-1";
    fs::create_directories(folder);
    const std::vector<float> speech = load_speech();
    const double seconds = minutes * 60.0;
    write_track(folder / "mic.wav", 16'000, seconds, 0.0, speech);
    write_track(folder / "sys.wav", 48'000, seconds, static_cast<double>(speech.size()) / 16'000.0, speech);
    return folder;
}

meetings::MeetingMeta meta_for(double minutes) {
    meetings::MeetingMeta m = meetings::new_meeting_meta(1);
    m.state = "processing";
    m.seconds = static_cast<float>(minutes * 60.0);
    m.capturedSystemAudio = true;
    return m;
}

// Time spent inside recognition during our last run, to tell our own work from whisper.cpp's.
double g_recognition_ms = 0;
bool g_stand_in = false;

// Our processing with the live recognition, without a summary and keeping the audio for the next run.
double run_ours(const fs::path& folder, double minutes) {
    meetings::ProcessingServices s = meetings::live_processing_services();
    s.quality_model_ready = [] { return false; };
    g_recognition_ms = 0;
    s.transcribe = [live = s.transcribe](std::span<const float> samples, const std::optional<std::string>& prompt)
        -> Result<std::vector<dictation::SpeechSegment>> {
        if (g_stand_in)
            return std::vector<dictation::SpeechSegment>{{3.0f, 4.0f, "words " + std::to_string(samples.size())}};
        const auto t0 = std::chrono::steady_clock::now();
        auto r = live(samples, prompt);
        g_recognition_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return r;
    };
    meetings::set_processing_services(s);
    const auto t0 = std::chrono::steady_clock::now();
    meetings::process_meeting("mtg-1", folder, meta_for(minutes));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (meetings::read_meeting_meta(folder).value_or(meetings::MeetingMeta{}).state != "done") {
        std::fprintf(stderr, "meeting_bench: processing did not finish\n");
        std::exit(2);
    }
    return ms;
}

// The 16 kHz windows our processing hands to recognition, prepared whole in memory.
std::vector<std::vector<float>> windows_of(const fs::path& wav) {
    auto r = meetings::WavReader::open(wav);
    std::vector<float> all;
    (void)r->read(1u << 31, all);
    const std::uint32_t rate = r->rate();
    const auto window = static_cast<std::size_t>(62.0f * static_cast<float>(rate));
    const auto step = static_cast<std::size_t>(60.0f * static_cast<float>(rate));
    std::vector<std::vector<float>> out;
    for (std::size_t start = 0; start < all.size(); start += step) {
        const std::size_t end = std::min(all.size(), start + window);
        out.push_back(dictation::resample_linear(std::span<const float>(all).subspan(start, end - start), rate,
                                                 dictation::kRecognitionRate));
        if (end == all.size() && end - start < window) break;
    }
    return out;
}

struct Bare : q::bench::BareWhisper {
    double run(const std::vector<std::vector<float>>& windows) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& w : windows) BareWhisper::run(w);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool load_model(const std::string& fallback) {
    const char* env = ::getenv("QUILLOMAT_BENCH_WHISPER_MODEL");
    const std::string model = env && *env ? env : kData + "/" + fallback;
    if (!fs::exists(model)) {
        std::fprintf(stderr, "meeting_bench: need %s (scripts/test-models OUT LLAMA_DIR)\n", model.c_str());
        return false;
    }
    // English-only options and no prompt: the parameters of the bare calls.
    ::setenv("QUILLOMAT_WHISPER_MODEL", "tiny", 1);
    ::unsetenv("QUILLOMAT_WHISPER_INITIAL_PROMPT");
    // The audio stays after each run, for the next.
    char tmpl[] = "/tmp/q-meeting-bench-data-XXXXXX";
    const fs::path data = mkdtemp(tmpl);
    fs::create_directories(data / "com.quillomat.app");
    FILE* f = std::fopen((data / "com.quillomat.app" / "settings.json").c_str(), "w");
    if (f) {
        std::fputs("{\"keepMeetingAudio\": true}", f);
        std::fclose(f);
    }
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    settings::load_settings();
    dictation::note_model_path(model);
    if (!dictation::load_whisper_model()) return false;
    dictation::warm_whisper();
    return true;
}

int ratio(double minutes, int pairs) {
    if (!load_model("tiny-whisper.bin")) return 2;
    const fs::path folder = make_meeting(minutes);
    std::vector<std::vector<float>> windows = windows_of(folder / "mic.wav");
    for (auto& w : windows_of(folder / "sys.wav")) windows.push_back(std::move(w));
    Bare bare;
    if (!bare.open()) return 2;
    std::vector<double> ours_ms, bare_ms, own_ms;
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            bare_ms.push_back(bare.run(windows));
            ours_ms.push_back(run_ours(folder, minutes));
        } else {
            ours_ms.push_back(run_ours(folder, minutes));
            bare_ms.push_back(bare.run(windows));
        }
        own_ms.push_back(ours_ms.back() - g_recognition_ms);
        std::fprintf(stderr, "pair %d: ours %.0f ms (recognition %.0f ms), bare %.0f ms\n", i + 1, ours_ms.back(),
                     g_recognition_ms, bare_ms.back());
    }
    fs::remove_all(folder.parent_path());
    const double o = median(ours_ms), b = median(bare_ms);
    std::printf("meeting: %.0f min, two tracks, %zu windows, whisper threads: %u\n", minutes, windows.size(),
                dictation::whisper_thread_count());
    std::printf("our processing: %.1f ms\n", o);
    std::printf("bare whisper_full_with_state over the same windows: %.1f ms\n", b);
    std::printf("ours / bare: %.3f\n", b > 0 ? o / b : 0.0);
    // Random weights decode to junk of varying length, so whole-run times wander; what processing adds besides
    // recognition is the steadier figure.
    std::printf("our processing besides recognition: %.1f ms\n", median(own_ms));
    std::printf("(bare + ours besides recognition) / bare: %.3f\n", b > 0 ? (b + median(own_ms)) / b : 0.0);
    return 0;
}

// Memory of our own work: recognition is a stand-in that answers one line per window at once (whisper.cpp's
// memory does not depend on the meeting's length, and a real model would take most of an hour here).
int memory_one(double minutes) {
    if (!load_model("tiny-whisper.bin")) return 2;
    const fs::path folder = make_meeting(minutes);
    g_stand_in = true;
    const double ms = run_ours(folder, minutes);
    fs::remove_all(folder.parent_path());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.0f-minute meeting: processed in %.1f s, peak memory %.1f MiB\n", minutes, ms / 1000.0,
                usage.ru_maxrss / 1024.0);
    return 0;
}

// Each size in a process of its own, so each peak is its own.
int memory(const char* self) {
    double peaks[2] = {0, 0};
    const double sizes[2] = {10, 60};
    for (int i = 0; i < 2; ++i) {
        const std::string cmd = std::string(self) + " memory-one " + std::to_string(static_cast<int>(sizes[i]));
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return 2;
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::fputs(line, stdout);
            if (const char* at = std::strstr(line, "peak memory ")) peaks[i] = std::atof(at + 12);
        }
        if (::pclose(p) != 0 || peaks[i] <= 0) return 2;
    }
    std::printf("peak memory, 60 min / 10 min: %.3f\n", peaks[1] / peaks[0]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "ratio";
    if (mode == "ratio") return ratio(argc > 2 ? std::atof(argv[2]) : 10.0, argc > 3 ? std::atoi(argv[3]) : 2);
    if (mode == "memory") return memory(argv[0]);
    if (mode == "memory-one" && argc > 2) return memory_one(std::atof(argv[2]));
    std::fprintf(stderr, "usage: q_meeting_bench ratio [MINUTES [PAIRS]] | memory\n");
    return 2;
}
