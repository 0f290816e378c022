#pragma once
// What the meeting machinery is doing, for the front end: the current phase and its meeting, announced by the
// "meeting-state" event, the snapshot the front end catches up with, and the tray item's running label.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace q::meetings {

struct MeetingPhaseSnapshot {
    std::string phase;  // "idle" when nothing was stored yet
    std::optional<std::string> meetingId;
};

// Stores the phase and sends the state form of the event.
void emit_meeting_state(std::string_view phase, const std::optional<std::string>& meeting_id, float seconds,
                        std::optional<float> progress);
// A failure the work goes on from: the state form with the message under "warning". The phase is stored as
// with any state event, so the snapshot keeps reading what the work is doing.
void emit_meeting_warning(std::string_view phase, const std::string& meeting_id, float seconds,
                          std::optional<float> progress, std::string_view message);
// A failure that ends the work: stores "idle" with no meeting and sends the error form.
void emit_meeting_error(const std::optional<std::string>& meeting_id, std::string_view message);
// The end of processing and of a summary retry; the stored phase is not touched.
void emit_meeting_done(const std::string& meeting_id, float seconds);

MeetingPhaseSnapshot meeting_phase();
// {phase, meetingId, seconds}: the seconds are the wall-clock time of the recording, 0 when none runs.
json::Value get_meeting_state();

// "Start meeting recording", or "Stop meeting recording · M:SS" while one is being recorded.
std::string meeting_tray_label(bool recording, float seconds);

// Forever, once a second: sets the label through `set_label` whenever it changes.
[[noreturn]] void run_meeting_tray_timer(const std::function<void(const std::string& label)>& set_label);

}  // namespace q::meetings
