/*
 * Starts and ends meeting recordings, each made on a thread of its own while its record sits in
 * the shared current-meeting cell. Whoever takes the record out of the cell owns the ending: it
 * joins or detaches the thread, then processes, deletes or marks the meeting. Stop, cancel,
 * toggle, exit and the recorder itself all compete for that record, so only one of them acts. The
 * recorder thread writes meta.json too, so the others wait for it before they read or change that
 * file.
 */
#include "meetings/recorder.h"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "meetings/current.h"
#include "meetings/processing.h"
#include "meetings/state.h"
#include "meetings/store.h"

namespace q::meetings {

namespace fs = std::filesystem;

namespace {

std::mutex g_options_mutex;
CaptureOptions g_options;

// Returns a copy, so the lock is not held while a recording runs, and later changes reach only
// recordings that start after them.
CaptureOptions capture_options() {
    std::lock_guard lock(g_options_mutex);
    return g_options;
}

float seconds_since(std::chrono::steady_clock::time_point started) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    return static_cast<float>(static_cast<double>(ns.count()) / 1e9);
}

void wait_for_recorder(CurrentMeeting& rec) {
    // The flag must be set before the join, or the join would wait for a recorder that was never
    // told to stop.
    rec.stop->exchange(true);
    if (!rec.recorder.joinable()) return;
    // A recording that ends by itself gets here on its own thread, which cannot join itself.
    // Detaching also matters because destroying a joinable thread ends the program.
    if (rec.recorder.get_id() == std::this_thread::get_id()) rec.recorder.detach();
    else rec.recorder.join();
}

// The phase goes back to idle so nothing stays shown as recording.
void back_to_idle() { emit_meeting_state("idle", std::nullopt, 0.0f, std::nullopt); }

// Everything of a stop after the record was taken out: the recorder has ended (or is this thread), meta.json
// says "processing" with the duration, and processing starts.
Result<json::Value> finish_stop(CurrentMeeting rec, std::optional<float> recorded_seconds) {
    wait_for_recorder(rec);
    // A recording that ended by itself brings its own length. Otherwise the time since the start
    // is used, which includes the wait for the recorder.
    const float seconds = recorded_seconds ? *recorded_seconds : seconds_since(rec.started);
    // Read only now, so that the capturedSystemAudio flag the recorder wrote as it ended is not
    // overwritten with an older copy.
    auto meta = read_meeting_meta(rec.folder);
    if (!meta) {
        back_to_idle();
        log::error("meeting record unreadable at stop ({}); its audio stays in the folder", rec.id);
        return fail("The meeting's record could not be read, so it was not processed; its audio stays in its folder.");
    }
    // The recorder failed and has already said so.
    if (meta->state == "error") return json::Value(nullptr);
    meta->id = rec.id;
    meta->seconds = seconds;
    meta->state = "processing";
    // The record must say "processing" on disk before the work starts. If that fails, nothing is
    // processed and the folder is left alone.
    if (auto written = write_meeting_meta(rec.folder, *meta); !written) {
        back_to_idle();
        return fail(written.error());
    }
    log::info("meeting recording stopped ({}, {:.0f}s)", rec.id, seconds);
    start_meeting_processing(rec.id, rec.folder, *meta);
    return json::Value(nullptr);
}

// Toggle has no caller to hand a Result to, so its failures go out as an event without a meeting
// id.
void report_toggle_failure(const std::string& text) {
    log::error("meeting toggle: {}", text);
    emit_meeting_error(std::nullopt, text);
}

}  // namespace

void set_capture_options(const CaptureOptions& options) {
    std::lock_guard lock(g_options_mutex);
    g_options = options;
}

Result<json::Value> start_meeting() {
    MeetingMeta meta;
    {
        // Held from the check until the cell is filled, so two starts cannot both find it empty.
        std::lock_guard lock(current_meeting_mutex());
        if (current_meeting_cell()) return fail("A meeting is already being recorded.");
        meta = new_meeting_meta(unix_now_ms());
        auto dir = meetings_dir();
        if (!dir) return fail(dir.error());
        const fs::path folder = *dir / meta.id;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(ec.message());
        // Written before the thread starts, because the recorder reads this record back and
        // updates it.
        if (auto written = write_meeting_meta(folder, meta); !written) return fail(written.error());
        // Shared by the thread and the record, so the flag lives until the later of the two lets
        // go of it.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::thread recorder(run_meeting_recording, meta.id, folder, stop);
        current_meeting_cell() = CurrentMeeting{meta.id, folder, std::chrono::steady_clock::now(), stop,
                                                std::move(recorder)};
    }
    emit_meeting_state("recording", meta.id, 0.0f, std::nullopt);
    log::info("meeting recording started ({})", meta.id);
    return meta_to_value(meta);
}

Result<json::Value> stop_meeting() {
    auto rec = take_current_meeting();
    if (!rec) return fail("No meeting is being recorded.");
    return finish_stop(std::move(*rec), std::nullopt);
}

Result<json::Value> cancel_meeting() {
    auto rec = take_current_meeting();
    if (!rec) return fail("No meeting is being recorded.");
    // The recorder may still be writing into the folder, so it has to end before the folder is
    // removed.
    wait_for_recorder(*rec);
    std::error_code ignored;
    fs::remove_all(rec->folder, ignored);
    back_to_idle();
    log::info("meeting recording canceled ({})", rec->id);
    return json::Value(nullptr);
}

void toggle_meeting() {
    // Taken here, on the caller's thread, so a second press right after sees no meeting and starts one.
    if (auto rec = take_current_meeting()) {
        // Waiting for the recorder can take a while, so it happens on a detached thread that owns
        // the record.
        std::thread([rec = std::move(*rec)]() mutable {
            if (auto stopped = finish_stop(std::move(rec), std::nullopt); !stopped) report_toggle_failure(stopped.error());
        }).detach();
        return;
    }
    if (auto started = start_meeting(); !started) report_toggle_failure(started.error());
}

void stop_meeting_at_exit(std::chrono::milliseconds wait) {
    auto rec = take_current_meeting();
    if (!rec) return;
    rec->stop->exchange(true);
    if (rec->recorder.joinable()) {
        std::promise<void> ended;
        auto ended_future = ended.get_future();
        // A thread cannot be joined with a time limit, so a helper joins it and fulfils the
        // promise. The helper owns both, which lets it outlive this function after a timeout.
        std::thread([recorder = std::move(rec->recorder), ended = std::move(ended)]() mutable {
            recorder.join();
            ended.set_value();
        }).detach();
        // After a timeout meta.json is left alone, since the recorder may still write it.
        if (ended_future.wait_for(wait) != std::future_status::ready) {
            log::error("meeting recording did not stop in time at exit ({})", rec->id);
            return;
        }
    }
    auto meta = read_meeting_meta(rec->folder);
    if (!meta) return;
    // Another state, such as the recorder's "error", is kept as it is.
    if (meta->state == "recording") {
        meta->seconds = seconds_since(rec->started);
        meta->state = "interrupted";
        meta->interruptedDuring = "recording";
        if (auto written = write_meeting_meta(rec->folder, *meta); !written) {
            log::error("meeting record not updated at exit ({}): {}", rec->id, written.error());
            return;
        }
    }
    log::info("meeting recording stopped at exit ({}); its audio is kept", rec->id);
}

// Takes its arguments by value because it runs on its own thread, after the variables of
// start_meeting may be gone.
void run_meeting_recording(std::string id, fs::path folder, std::shared_ptr<std::atomic<bool>> stop) {
    auto result = record_meeting_audio(id, folder, *stop, capture_options());
    if (!result) {
        log::error("meeting recording failed: {}", result.error());
        if (auto meta = read_meeting_meta(folder)) {
            // Written before this thread ends, so a stop that is waiting for it finds "error" and
            // starts no processing.
            meta->state = "error";
            (void)write_meeting_meta(folder, *meta);
        }
        // Only this meeting's record: a newer meeting may be current by now.
        if (auto rec = take_current_meeting_if(id)) rec->recorder.detach();
        emit_meeting_error(id, result.error());
        return;
    }
    if (auto meta = read_meeting_meta(folder)) {
        meta->capturedSystemAudio = result->systemAudio;
        (void)write_meeting_meta(folder, *meta);
    }
    // Whoever set the flag already holds the record and finishes the meeting once this thread
    // returns.
    if (result->end == CaptureEnd::stopped) return;
    // The recording ended by itself (cap, microphone gone, disk full): stop it as the user would, unless a
    // stop already took the record and is waiting for this thread.
    auto rec = take_current_meeting_if(id);
    if (!rec) return;
    if (auto stopped = finish_stop(std::move(*rec), result->recordedSeconds); !stopped) {
        log::error("meeting stop failed: {}", stopped.error());
        emit_meeting_error(id, stopped.error());
    }
}

}  // namespace q::meetings
