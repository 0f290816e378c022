/*
 * Holds two separate pieces of shared state, each behind its own mutex: the meeting being recorded
 * and the set of meeting ids with work running. The functions here take the lock themselves, so
 * none that reads or takes the recording may be called while current_meeting_mutex is held; a
 * std::mutex cannot be locked twice by one thread.
 */
#include "meetings/current.h"

#include <mutex>
#include <set>

#include "meetings/store.h"

namespace q::meetings {
namespace {

std::mutex g_work_mutex;
// Allocated once and never destroyed, so detached threads can still use the set while the program
// exits. Callers hold g_work_mutex.
std::set<std::string>& work() {
    static auto* s = new std::set<std::string>();
    return *s;
}

// Taken while the program loads, before any meeting of this run can exist.
const std::uint64_t g_process_started_ms = unix_now_ms();

}  // namespace

std::mutex& current_meeting_mutex() {
    static auto* m = new std::mutex();
    return *m;
}

std::optional<CurrentMeeting>& current_meeting_cell() {
    static auto* c = new std::optional<CurrentMeeting>();
    return *c;
}

bool meeting_is_recording() {
    std::lock_guard lock(current_meeting_mutex());
    return current_meeting_cell().has_value();
}

std::optional<std::string> recording_meeting_id() {
    std::lock_guard lock(current_meeting_mutex());
    if (!current_meeting_cell()) return std::nullopt;
    return current_meeting_cell()->id;
}

float recording_elapsed_seconds() {
    std::chrono::steady_clock::time_point started;
    {
        std::lock_guard lock(current_meeting_mutex());
        if (!current_meeting_cell()) return 0.0f;
        // Only the start time is copied under the lock; the arithmetic needs no lock.
        started = current_meeting_cell()->started;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    return static_cast<float>(static_cast<double>(ns.count()) / 1e9);
}

std::optional<CurrentMeeting> take_current_meeting() {
    std::lock_guard lock(current_meeting_mutex());
    std::optional<CurrentMeeting> out = std::move(current_meeting_cell());
    // Moving from an optional leaves it engaged, so without the reset a meeting would still seem
    // to be recording.
    current_meeting_cell().reset();
    return out;
}

std::optional<CurrentMeeting> take_current_meeting_if(std::string_view id) {
    std::lock_guard lock(current_meeting_mutex());
    // The id is compared under the same lock that takes the record, so another meeting cannot slip
    // in between.
    if (!current_meeting_cell() || current_meeting_cell()->id != id) return std::nullopt;
    std::optional<CurrentMeeting> out = std::move(current_meeting_cell());
    current_meeting_cell().reset();
    return out;
}

bool claim_meeting_work(const std::string& id) {
    std::lock_guard lock(g_work_mutex);
    // insert reports false for an id already present, so of two callers only one gets the claim.
    return work().insert(id).second;
}

void release_meeting_work(const std::string& id) {
    std::lock_guard lock(g_work_mutex);
    work().erase(id);
}

bool meeting_work_running(const std::string& id) {
    std::lock_guard lock(g_work_mutex);
    return work().contains(id);
}

bool any_meeting_work() {
    std::lock_guard lock(g_work_mutex);
    return !work().empty();
}

std::uint64_t process_started_ms() { return g_process_started_ms; }

}  // namespace q::meetings
