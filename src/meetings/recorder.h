#pragma once
// Starting, stopping and cancelling the meeting recording, the toggle behind the tray item and Left
// Alt+Shift+M, and the recorder thread. At most one meeting is recorded at a time.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "meetings/capture.h"

namespace q::meetings {

// The new meeting's MeetingMeta as JSON.
Result<json::Value> start_meeting();
// Waits for the recorder, then hands the meeting to processing.
Result<json::Value> stop_meeting();
Result<json::Value> cancel_meeting();

// Starts a meeting, or stops the one being recorded. Returns at once: a stop waits for the recorder on a
// thread of its own, so neither the GTK main loop nor the key listener is held up. Failures are logged and
// sent as an error event.
void toggle_meeting();

// Quitting while a meeting is recorded: the recorder closes its files, so both WAVs stay whole and playable,
// and the meeting is marked "interrupted", since there is no time left to process it. Waits at most `wait`
// for the recorder; a recorder that does not end by then is left to the next start's recovery.
void stop_meeting_at_exit(std::chrono::milliseconds wait);

// The recorder thread's body.
void run_meeting_recording(std::string id, std::filesystem::path folder, std::shared_ptr<std::atomic<bool>> stop);

// Tests shorten the cap and the loop pass.
void set_capture_options(const CaptureOptions& options);

}  // namespace q::meetings
