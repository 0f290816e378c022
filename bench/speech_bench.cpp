// Our recognition path (resample + normalise + prompt + transcribe with its own decoding state) against a bare
// whisper_full_with_state call on the same 16 kHz audio, in one run. The model is a random-weight file with the
// real tiny.en dimensions (scripts/test-models OUT LLAMA_DIR --tiny-en-dims); QUILLOMAT_BENCH_WHISPER_MODEL may
// name another file (a real ggml-tiny.en.bin, say) and QUILLOMAT_BENCH_WAV another 16-bit WAV.
// Also reports the model's load time, the warm-up time and the process's peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <whisper.h>

#include "bare_whisper.h"
#include "dictation/engine.h"
#include "dictation/recognition.h"

namespace {

using namespace q::dictation;

std::vector<float> g_audio;       // as recorded, 16 kHz mono
std::vector<float> g_normalised;  // what our path hands to whisper.cpp after normalisation

bool read_wav_16k(const std::string& path, std::vector<float>& out) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    for (std::size_t p = 12; p + 8 <= b.size();) {
        std::uint32_t n = 0;
        std::memcpy(&n, b.data() + p + 4, 4);
        if (std::memcmp(b.data() + p, "fmt ", 4) == 0) {
            std::memcpy(&channels, b.data() + p + 10, 2);
            std::memcpy(&rate, b.data() + p + 12, 4);
        } else if (std::memcmp(b.data() + p, "data", 4) == 0) {
            if (channels != 1 || rate != 16000) return false;
            for (std::size_t i = p + 8; i + 1 < b.size() && i < p + 8 + n; i += 2) {
                std::int16_t s;
                std::memcpy(&s, b.data() + i, 2);
                out.push_back(static_cast<float>(s) / 32768.0f);
            }
            return true;
        }
        p += 8 + n + (n & 1);
    }
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}


// One bare whisper_full_with_state call on the audio our path would hand to whisper.cpp, with the same
// parameters and a decoding state made once.
struct Bare : q::bench::BareWhisper {
    bool run() { return BareWhisper::run(g_normalised) == 0; }
};

bool ours() { return prepare_and_transcribe(g_audio, kRecognitionRate).has_value(); }

void BM_BareWhisperFull(benchmark::State& state) {
    Bare bare;
    if (!bare.open()) return state.SkipWithError("cannot load the model");
    for (auto _ : state)
        if (!bare.run()) state.SkipWithError("whisper_full_with_state failed");
}

void BM_OurTranscribePath(benchmark::State& state) {
    for (auto _ : state)
        if (!ours()) state.SkipWithError("recognition failed");
}

// Both, alternately within one loop (the order swapped every iteration), so that drift of the machine hits
// both alike; the counters are the medians of each side's times and our overhead over the bare call.
void BM_Paired(benchmark::State& state) {
    Bare bare;
    if (!bare.open()) return state.SkipWithError("cannot load the model");
    std::vector<double> bare_ms, ours_ms;
    auto timed = [](auto&& f, std::vector<double>& into) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = f();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        return ok;
    };
    bool swap = false;
    for (auto _ : state) {
        bool ok = true;
        if (swap) {
            ok &= timed(ours, ours_ms);
            ok &= timed([&] { return bare.run(); }, bare_ms);
        } else {
            ok &= timed([&] { return bare.run(); }, bare_ms);
            ok &= timed(ours, ours_ms);
        }
        swap = !swap;
        if (!ok) state.SkipWithError("a run failed");
    }
    const double b = median(bare_ms), o = median(ours_ms);
    state.counters["bare_ms"] = b;
    state.counters["ours_ms"] = o;
    state.counters["overhead_pct"] = b > 0 ? (o - b) / b * 100.0 : 0.0;
}

BENCHMARK(BM_BareWhisperFull)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OurTranscribePath)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Paired)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Collects each run's time per iteration by name.
class Collect : public benchmark::ConsoleReporter {
public:
    Collect() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            for (const char* c : {"bare_ms", "ours_ms"})
                if (auto it = r.counters.find(c); it != r.counters.end()) paired[c].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> paired;
};

}  // namespace

int main(int argc, char** argv) {
    const char* model_env = ::getenv("QUILLOMAT_BENCH_WHISPER_MODEL");
    const std::string model = model_env && *model_env ? model_env : QUILLOMAT_BENCH_DATA "/tiny-en-dims.bin";
    const char* wav_env = ::getenv("QUILLOMAT_BENCH_WAV");
    const std::string wav = wav_env && *wav_env ? wav_env : QUILLOMAT_BENCH_DATA "/speech16k.wav";
    if (!std::filesystem::exists(model) || !read_wav_16k(wav, g_audio)) {
        std::fprintf(stderr, "speech_bench: need %s and %s (scripts/test-models OUT LLAMA_DIR --tiny-en-dims)\n",
                     model.c_str(), wav.c_str());
        return 2;
    }
    // English-only options, no settings, no prompt: the same run parameters as the bare call.
    ::setenv("QUILLOMAT_WHISPER_MODEL", "tiny", 1);
    ::unsetenv("QUILLOMAT_WHISPER_INITIAL_PROMPT");
    ::unsetenv("QUILLOMAT_AUDIO_NORMALIZE");
    g_normalised = g_audio;
    normalise_peak(g_normalised);

    note_model_path(model);
    auto t0 = std::chrono::steady_clock::now();
    if (auto ctx = load_whisper_model(); !ctx) {
        std::fprintf(stderr, "speech_bench: %s\n", ctx.error().c_str());
        return 2;
    }
    auto t1 = std::chrono::steady_clock::now();
    warm_whisper();
    auto t2 = std::chrono::steady_clock::now();

    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double bare = median(reporter.paired["bare_ms"]);
    const double ours = median(reporter.paired["ours_ms"]);
    using ms = std::chrono::duration<double, std::milli>;
    std::printf("\naudio: %.2f s at 16 kHz, whisper threads: %u\n", g_audio.size() / 16000.0, whisper_thread_count());
    std::printf("model load: %.1f ms, warm-up (one second of silence): %.1f ms\n", ms(t1 - t0).count(),
                ms(t2 - t1).count());
    std::printf("peak memory (max RSS): %.1f MiB\n", usage.ru_maxrss / 1024.0);
    if (bare > 0.0 && ours > 0.0) {
        const double overhead = (ours - bare) / bare * 100.0;
        std::printf("BM_Paired medians: bare whisper_full_with_state: %.2f ms, our transcribe path: %.2f ms, overhead: %+.2f %% (%s 3 %%)\n",
                    bare, ours, overhead, overhead < 3.0 ? "under" : "NOT under");
    }
    return 0;
}
