#pragma once
// The diagnostics level meter: five seconds of the default microphone, reported as "mic-level" events every
// 100 ms with the loudest sample since the previous report, then a final report with "done" true.
#include <chrono>

#include "core/json.h"
#include "core/result.h"

namespace q::dictation {

// Command body: null once the test thread is started, or "mic test already running".
Result<json::Value> start_mic_test();
bool mic_test_running();

// The test thread's body; `length` is five seconds in the program.
void run_mic_test(std::chrono::milliseconds length = std::chrono::seconds(5));

}  // namespace q::dictation
