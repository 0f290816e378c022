/*
 * Remembers the current phase and its meeting, and builds the forms of the "meeting-state" event
 * from them. State, warning and error events store the phase first and are sent after the lock is
 * released, so a listener that asks for the snapshot finds a phase at least as new as the event.
 * The end of processing is sent without being stored. The tray label is worked out separately,
 * from the recording's clock.
 */
#include "meetings/state.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "meetings/current.h"

namespace q::meetings {
namespace {

std::mutex g_phase_mutex;
// Allocated once and never freed, so a thread still running while the process exits does not meet
// a destroyed object.
MeetingPhaseSnapshot& phase_cell() {
    static auto* p = new MeetingPhaseSnapshot();
    return *p;
}

// Both values change under one lock, so a reader never sees a new phase with the previous
// meeting's id.
void store_phase(std::string phase, std::optional<std::string> id) {
    std::lock_guard lock(g_phase_mutex);
    phase_cell().phase = std::move(phase);
    phase_cell().meetingId = std::move(id);
}

json::Value id_value(const std::optional<std::string>& id) { return id ? json::Value(*id) : json::Value(nullptr); }

// Building the payload also stores the phase: calling this without sending the event would still
// change the snapshot.
json::Value state_payload(std::string_view phase, const std::optional<std::string>& meeting_id, float seconds,
                          std::optional<float> progress) {
    store_phase(std::string(phase), meeting_id);
    json::Value payload = json::Value::object();
    payload["phase"] = std::string(phase);
    payload["meetingId"] = id_value(meeting_id);
    payload["seconds"] = json::float32_widened_value(seconds);
    // The key is present even when there is no progress to tell; it then holds null.
    payload["progress"] = progress ? json::float32_widened_value(*progress) : json::Value(nullptr);
    return payload;
}

}  // namespace

void emit_meeting_state(std::string_view phase, const std::optional<std::string>& meeting_id, float seconds,
                        std::optional<float> progress) {
    events::emit("meeting-state", state_payload(phase, meeting_id, seconds, progress));
}

void emit_meeting_warning(std::string_view phase, const std::string& meeting_id, float seconds,
                          std::optional<float> progress, std::string_view message) {
    json::Value payload = state_payload(phase, meeting_id, seconds, progress);
    payload["warning"] = std::string(message);
    events::emit("meeting-state", payload);
}

void emit_meeting_error(const std::optional<std::string>& meeting_id, std::string_view message) {
    store_phase("idle", std::nullopt);
    json::Value payload = json::Value::object();
    payload["phase"] = "error";
    payload["meetingId"] = id_value(meeting_id);
    payload["seconds"] = json::float32_widened_value(0.0f);
    payload["error"] = std::string(message);
    events::emit("meeting-state", payload);
}

void emit_meeting_done(const std::string& meeting_id, float seconds) {
    json::Value payload = json::Value::object();
    payload["phase"] = "done";
    payload["meetingId"] = meeting_id;
    // JSON has no way to write infinity or NaN, so such a duration is sent as null.
    payload["seconds"] = std::isfinite(seconds) ? json::float32_widened_value(seconds) : json::Value(nullptr);
    events::emit("meeting-state", payload);
}

MeetingPhaseSnapshot meeting_phase() {
    std::lock_guard lock(g_phase_mutex);
    return phase_cell();
}

json::Value get_meeting_state() {
    MeetingPhaseSnapshot snap = meeting_phase();
    // Taken from the running recording and not from the last event, so a meeting in "transcribing"
    // reads 0 here although its events carry its length.
    const float seconds = recording_elapsed_seconds();
    json::Value out = json::Value::object();
    out["phase"] = snap.phase.empty() ? std::string("idle") : snap.phase;
    out["meetingId"] = id_value(snap.meetingId);
    out["seconds"] = json::float32_widened_value(seconds);
    return out;
}

// Whole seconds are cut off, not rounded, and minutes run on past the hour: 59.999 gives 0:59 and
// 3903 gives 65:03.
std::string meeting_tray_label(bool recording, float seconds) {
    if (!recording) return "Start meeting recording";
    std::uint64_t s = 0;
    // Converting NaN, a negative number or anything from 2^64 up to an unsigned integer is
    // undefined, so these are settled before the cast.
    if (std::isnan(seconds) || seconds <= 0.0f) s = 0;
    else if (seconds >= 18446744073709551616.0f) s = std::numeric_limits<std::uint64_t>::max();
    else s = static_cast<std::uint64_t>(seconds);
    const std::uint64_t rest = s % 60;
    return "Stop meeting recording \u00b7 " + std::to_string(s / 60) + ":" + (rest < 10 ? "0" : "") +
           std::to_string(rest);
}

// Runs on the caller's thread and calls `set_label` there. The remembered label starts empty, so
// the first pass, one second in, sets it in any case.
void run_meeting_tray_timer(const std::function<void(const std::string& label)>& set_label) {
    std::string last;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const bool recording = meeting_is_recording();
        const float seconds = recording ? recording_elapsed_seconds() : 0.0f;
        std::string label = meeting_tray_label(recording, seconds);
        if (label != last) {
            last = label;
            set_label(label);
        }
    }
}

}  // namespace q::meetings
