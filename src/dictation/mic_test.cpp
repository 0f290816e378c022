/*
 * Measures microphone loudness on a detached thread and reports it through events. start_mic_test
 * claims g_running, and run_mic_test clears it as its last step, after the final report, so a
 * listener can see "done" just before a new test may start. On each tick peak_since scans the
 * capture buffer under its mutex and moves `seen` forward.
 */
#include "dictation/mic_test.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/events.h"
#include "dictation/capture.h"

namespace q::dictation {
namespace {

std::atomic<bool> g_running{false};

void emit_level(float level, bool done, const std::string* error = nullptr) {
    json::Value payload = json::Value::object();
    payload["level"] = json::float32_shortest_value(level);
    payload["done"] = done;
    if (error) payload["error"] = *error;
    events::emit("mic-level", payload);
}

// The loudest sample from index `seen` on; NaNs do not count.
float peak_since(CaptureBuffer& buffer, std::size_t& seen) {
    std::lock_guard lock(buffer.mutex);
    const std::vector<float>& s = buffer.samples;
    float peak = 0.0f;
    for (std::size_t i = seen; i < s.size(); ++i)
        if (!std::isnan(s[i])) peak = std::max(peak, std::fabs(s[i]));
    // The next call starts here; with no new samples it returns 0.
    seen = s.size();
    return peak;
}

}  // namespace

Result<json::Value> start_mic_test() {
    // Exchange tests and sets in one step, so two simultaneous callers cannot both start a thread.
    if (g_running.exchange(true)) return fail("mic test already running");
    std::thread([] { run_mic_test(); }).detach();
    return json::Value(nullptr);
}

bool mic_test_running() { return g_running.load(); }

void run_mic_test(std::chrono::milliseconds length) {
    auto capture = open_default_input();
    if (!capture) {
        emit_level(0.0f, false, &capture.error());
    } else {
        const auto start = std::chrono::steady_clock::now();
        std::size_t seen = 0;
        while (std::chrono::steady_clock::now() - start < length) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            emit_level(peak_since(*capture->buffer, seen), false);
        }
        capture->stream.reset();
    }
    emit_level(0.0f, true);
    g_running.store(false);
}

}  // namespace q::dictation
