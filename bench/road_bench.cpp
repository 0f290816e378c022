// Key release to text in the field, against recognition alone on the same audio, in one run.
//
// Runs inside the test desktop (scripts/in-desktop.sh RUN q_road_bench): a GTK text field in another process
// has the focus, the program's own key listener, key handler, dictation worker, GTK clipboard and XTEST paste
// run in this process, and Left Ctrl is pressed and released with xdotool. The microphone is the scripted
// audio host, fed the speech file while the key is held, so every iteration hears the same samples. Live
// previews are left out: they would compete with the final recognition for the engine.
//
// Reported per iteration (manual time = key release to the field's change) and as counters: recognition_ms
// (transcribe_with_timeout alone on the same samples), release_to_field_ms, and overhead_ms = the difference
// of the medians: stop, resample, routing, light formatting and the paste.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictation/engine.h"
#include "dictation/paste.h"
#include "dictation/pipeline.h"
#include "dictation/push_to_talk.h"
#include "dictation/recognition.h"
#include "learning/pass.h"
#include "learning/store.h"
#include "platform/fake/audio.h"
#include "platform/keys.h"
#include "platform/webview_shell.h"
#include "support/poll.h"
#include "support/wav.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace audio = q::platform::audio;

std::vector<float> g_speech;
audio::FakeHost g_mic;

// The field's output, each line with the moment it arrived.
struct FieldWatch {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    pid_t pid = -1;
};
FieldWatch g_field;

// When the listener saw the user's release of Left Ctrl, in steady-clock ticks.
std::atomic<Clock::rep> g_release_at{0};

void sh(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

bool start_field() {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(QUILLOMAT_ROAD_FIELD), nullptr};
    if (posix_spawn(&g_field.pid, argv[0], &fa, nullptr, argv, environ) != 0) return false;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::thread([fd = out[0]] {
        std::string buf;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) {
            const auto at = Clock::now();
            buf.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
                std::lock_guard lock(g_field.mu);
                g_field.lines.emplace_back(buf.substr(0, nl), at);
            }
            g_field.cv.notify_all();
        }
    }).detach();
    std::unique_lock lock(g_field.mu);
    std::string window;
    g_field.cv.wait_for(lock, 20s, [&] {
        for (const auto& [l, at] : g_field.lines)
            if (l.rfind("field: ready ", 0) == 0) window = l.substr(13);
        return !window.empty();
    });
    lock.unlock();
    if (window.empty()) return false;
    sh("xdotool windowactivate --sync " + window);
    return true;
}

std::size_t field_lines() {
    std::lock_guard lock(g_field.mu);
    return g_field.lines.size();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One dictation: Left Ctrl down, the speech fed, Left Ctrl up; the time from the release the listener saw to
// the field's change, or nothing (with the benchmark's error set) when it did not land.
std::optional<double> release_to_field_once(benchmark::State& state) {
    sh("xdotool keydown Control_L");
    if (!q::testing::poll_until(5s, [] { return q::dictation::dictating_flag().load(); })) {
        state.SkipWithError("the key press was not seen");
        return std::nullopt;
    }
    g_mic.feed(g_speech);
    const std::size_t before = field_lines();
    sh("xdotool keyup Control_L");
    Clock::time_point landed;
    {
        std::unique_lock lock(g_field.mu);
        if (!g_field.cv.wait_for(lock, 60s, [&] { return g_field.lines.size() > before; })) {
            state.SkipWithError("nothing reached the field");
            return std::nullopt;
        }
        landed = g_field.lines[before].second;
    }
    const Clock::time_point released{Clock::duration(g_release_at.load())};
    const double ms = std::chrono::duration<double, std::milli>(landed - released).count();
    state.SetIterationTime(ms / 1000.0);
    // The next iteration starts once this paste has finished.
    q::testing::poll_until(
        5s, [] { return q::dictation::pastes_in_line() == 0 && !q::dictation::injection_flag().load(); });
    return ms;
}

void BM_ReleaseToField(benchmark::State& state) {
    std::vector<double> total, recognition;
    for (auto _ : state) {
        // Recognition alone, on the same samples the dictation will hear.
        const auto r0 = Clock::now();
        auto heard = q::dictation::transcribe_with_timeout(g_speech, 16'000);
        recognition.push_back(std::chrono::duration<double, std::milli>(Clock::now() - r0).count());
        if (!heard) {
            state.SkipWithError(heard.error().c_str());
            break;
        }
        auto ms = release_to_field_once(state);
        if (!ms) break;
        total.push_back(*ms);
    }
    state.counters["recognition_ms"] = median(recognition);
    state.counters["release_to_field_ms"] = median(total);
    state.counters["overhead_ms"] = median(total) - median(recognition);
}
BENCHMARK(BM_ReleaseToField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same dictation while a scheduled learning pass recognises stored clips, one after another, on a thread
// of its own: six clips of the same speech, each tried without and with a vocabulary term. Reported beside
// the release-to-field time: how long one clip's recognition by the pass takes (clip_ms).
void BM_ReleaseToFieldDuringPass(benchmark::State& state) {
    char tmpl[] = "/tmp/q-road-bench-clips-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::vector<q::learning::AudioEvalItem> clips;
    for (int i = 0; i < 6; ++i) {
        const auto path = dir / (std::to_string(1700000000000 + i) + ".wav");
        if (!q::learning::write_clip(path, g_speech)) {
            state.SkipWithError("could not write the clips");
            return;
        }
        clips.push_back({path, "please deploy Zorbatron today"});
    }
    std::mutex mu;
    std::vector<double> clip_ms;
    std::atomic<bool> stop{false};
    const q::learning::ClipRecogniser engine = q::learning::engine_recogniser();
    std::thread pass([&] {
        const q::learning::ClipRecogniser timed = [&](std::span<const float> s,
                                                      const std::optional<std::string>& prompt) {
            const auto t0 = Clock::now();
            auto text = engine(s, prompt);
            std::lock_guard lock(mu);
            clip_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            return text;
        };
        while (!stop.load()) (void)q::learning::run_vocabulary_trials({{"Zorbatron", 1}}, clips, {}, timed);
    });
    // Let the pass get going before the first key press.
    q::testing::poll_until(30s, [&] {
        std::lock_guard lock(mu);
        return !clip_ms.empty();
    });
    std::vector<double> total;
    for (auto _ : state) {
        auto ms = release_to_field_once(state);
        if (!ms) break;
        total.push_back(*ms);
    }
    stop = true;
    pass.join();
    std::filesystem::remove_all(dir);
    state.counters["release_to_field_ms"] = median(total);
    state.counters["clip_ms"] = median(clip_ms);
}
BENCHMARK(BM_ReleaseToFieldDuringPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    auto wav = q::testing::read_wav(std::string(QUILLOMAT_BENCH_DATA) + "/speech16k.wav");
    if (!wav || wav->rate != 16'000) {
        std::fprintf(stderr, "speech16k.wav missing (scripts/test-models)\n");
        return 1;
    }
    g_speech = q::testing::mono_float(*wav);

    q::dictation::note_model_path(std::string(QUILLOMAT_BENCH_DATA) + "/tiny-whisper.bin");
    if (auto loaded = q::dictation::load_whisper_model(); !loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 1;
    }
    q::dictation::warm_whisper();

    q::platform::ShellConfig shell;
    shell.scheme = "quillomat-bench";
    if (auto ok = q::platform::shell_init(std::move(shell)); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().c_str());
        return 1;
    }
    audio::FakeHost::Script script;
    script.device = audio::StreamConfig{1, 16'000, audio::SampleFormat::F32};
    g_mic.set_script(script);
    audio::set_host(&g_mic);
    if (!start_field()) {
        std::fprintf(stderr, "the text field did not start (run inside the test desktop)\n");
        return 1;
    }

    auto services = q::dictation::default_key_services();
    services.dictation_enabled = [] { return true; };
    services.live_preview = [](auto&&...) {};
    std::thread([services]() mutable {
        q::dictation::PushToTalkState machine(q::dictation::injection_flag(), q::dictation::dictating_flag(),
                                              q::platform::keys::Key::right_shift, std::move(services));
        auto listened =
            q::platform::keys::listen_global_keys([&machine](const q::platform::keys::KeyEvent& e) {
                if (!e.press && !e.synthetic && e.key == q::platform::keys::Key::left_ctrl)
                    g_release_at = Clock::now().time_since_epoch().count();
                q::dictation::handle_key_event(machine, e);
            });
        if (!listened) std::fprintf(stderr, "%s\n", listened.error().c_str());
    }).detach();
    std::this_thread::sleep_for(200ms);  // the listener's RECORD context is enabled within a few ms

    int code = 0;
    std::thread runner([&] {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        q::platform::post_to_main([] { q::platform::quit_main_loop(0); });
    });
    code = q::platform::run_main_loop();
    runner.join();
    kill(g_field.pid, SIGTERM);
    waitpid(g_field.pid, nullptr, 0);
    return code;
}
