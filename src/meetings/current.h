#pragma once
// The meeting being recorded (at most one), and the meetings whose processing or summary retry is running.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace q::meetings {

struct CurrentMeeting {
    std::string id;
    std::filesystem::path folder;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread recorder;  // whoever takes the record out waits for it (or detaches it)
};

// The cell and its lock; hold the lock only to store, take, test or read.
std::mutex& current_meeting_mutex();
std::optional<CurrentMeeting>& current_meeting_cell();

bool meeting_is_recording();
std::optional<std::string> recording_meeting_id();
// Wall-clock seconds since the recording started; 0 when none is being recorded.
float recording_elapsed_seconds();
// Takes the record out; with an id, only when it is that meeting's.
std::optional<CurrentMeeting> take_current_meeting();
std::optional<CurrentMeeting> take_current_meeting_if(std::string_view id);

// Processing and the summary retry of one meeting never run at once: each claims the id first.
bool claim_meeting_work(const std::string& id);
void release_meeting_work(const std::string& id);
bool meeting_work_running(const std::string& id);
bool any_meeting_work();

// When this process started, by the clock meeting ids are made from.
std::uint64_t process_started_ms();

}  // namespace q::meetings
