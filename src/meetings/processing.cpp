/*
 * Turns a recorded meeting into a transcript, a summary when possible, and a final record. A run
 * transcribes each track in overlapping windows, merges the segments by time, applies the user's
 * corrections, saves the transcript, asks for the summary and then keeps or deletes the audio,
 * reporting progress through events. A summary retry starts from the saved transcript and shares
 * the last two steps, summarise_into and finish_run. Both work on detached threads, and a claim on
 * the meeting id is given back when the thread's work ends.
 */
#include "meetings/processing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "formatting/corrections.h"
#include "formatting/servers.h"
#include "meetings/current.h"
#include "meetings/state.h"
#include "meetings/wav.h"
#include "settings/store.h"

namespace q::meetings {

namespace fs = std::filesystem;

namespace {

// Windows start at 0, 60, 120 s and so on, and each reaches 2 s into the next. The overlap must
// stay equal to window less step, or segments at a seam would be lost or doubled.
constexpr float kWindowSeconds = 62.0f;
constexpr float kStepSeconds = 60.0f;
constexpr float kOverlapSeconds = 2.0f;

std::mutex g_services_mutex;
// Never destroyed, since detached runs may outlast normal shutdown. Read and replaced only under
// g_services_mutex.
std::optional<ProcessingServices>& installed_services() {
    static auto* s = new std::optional<ProcessingServices>();
    return *s;
}

// Returns a copy, so a run keeps the services it started with even if they are replaced meanwhile.
ProcessingServices services() {
    std::lock_guard lock(g_services_mutex);
    return installed_services() ? *installed_services() : live_processing_services();
}

std::uint64_t expected_windows(const MeetingMeta& meta) {
    // One window per started minute, at least 1 so that progress never divides by zero. 125 s
    // gives 3, or 6 when there is a system track as well.
    const float windows = std::ceil(meta.seconds / 60.0f);
    std::uint64_t n = 1;
    // Converting a float of 2^64 or more to a 64-bit integer is undefined, so such a value is set
    // to the maximum; the doubling below is likewise skipped where it would overflow.
    if (windows >= 18446744073709551616.0f) n = std::numeric_limits<std::uint64_t>::max();
    else if (windows > 1.0f) n = static_cast<std::uint64_t>(windows);
    if (meta.capturedSystemAudio) n = n > std::numeric_limits<std::uint64_t>::max() / 2 ? n : n * 2;
    return n;
}

// Writes summary.md and sets the flags; a failed write is a failed summary.
void store_summary(const fs::path& folder, MeetingMeta& meta, const std::string& summary) {
    if (auto written = files::write_atomic(folder / "summary.md", summary); !written) {
        log::error("meeting summary could not be saved: {}", written.error());
        // hasSummary is left alone, so a summary saved by an earlier run is still known after a
        // failed retry.
        meta.summaryFailed = true;
        return;
    }
    meta.hasSummary = true;
    meta.summaryFailed = false;
}

formatting::SummaryProgress summary_progress(const std::string& id, float seconds) {
    // The id is captured by value, so the callback does not depend on the caller's string.
    return [id, seconds](float progress) { emit_meeting_state("summarizing", id, seconds, progress); };
}

// Asks for the summary and records the outcome in the meta (summary.md and the two flags).
void summarise_into(const ProcessingServices& svc, const std::string& id, const fs::path& folder, MeetingMeta& meta,
                    const std::vector<TranscriptEntry>& entries, std::string_view failure_line) {
    // Announces the phase without a figure; numbers follow once the summary reports progress.
    emit_meeting_state("summarizing", id, meta.seconds, std::nullopt);
    auto summary = svc.summarize(join_speaker_lines(entries), summary_progress(id, meta.seconds));
    if (summary) {
        store_summary(folder, meta, *summary);
    } else {
        log::error("{}: {}", failure_line, summary.error());
        meta.summaryFailed = true;
        // The page shows why; the run goes on to its end.
        emit_meeting_warning("summarizing", id, meta.seconds, std::nullopt,
                             "The summary couldn't be written: " + summary.error());
    }
}

// The last write of a run; only a record that reached the disk is announced as done.
void finish_run(const std::string& id, const fs::path& folder, const MeetingMeta& meta) {
    if (auto written = write_meeting_meta(folder, meta); !written) {
        // Neither the idle state nor the done event is sent in this case; the error event takes
        // their place.
        log::error("meeting record could not be saved: {}", written.error());
        emit_meeting_error(id, "saving the meeting failed: " + written.error());
        return;
    }
    emit_meeting_state("idle", std::nullopt, 0.0f, std::nullopt);
    emit_meeting_done(id, meta.seconds);
}

// Ends a run that cannot go on: meta "error", then the error event.
void fail_run(const std::string& id, const fs::path& folder, MeetingMeta& meta, const std::string& message) {
    // The result of the write is dropped on purpose: the run has already failed, and the event
    // carries the first cause.
    meta.state = "error";
    (void)write_meeting_meta(folder, meta);
    emit_meeting_error(id, message);
}

// Releases the meeting's claim when the run ends, however it ends.
struct WorkClaim {
    // is_held is false when the id was already claimed elsewhere; the destructor then leaves that
    // other claim in place.
    WorkClaim(std::string claimed_id, bool is_held) : id(std::move(claimed_id)), held(is_held) {}
    std::string id;
    bool held = true;
    // Copying is ruled out because two copies would release the same claim twice, the second time
    // perhaps one taken by a newer run.
    WorkClaim(const WorkClaim&) = delete;
    WorkClaim& operator=(const WorkClaim&) = delete;
    ~WorkClaim() {
        if (held) release_meeting_work(id);
    }
};

}  // namespace

ProcessingServices live_processing_services() {
    ProcessingServices s;
    s.transcribe = [](std::span<const float> samples, const std::optional<std::string>& prompt) {
        return dictation::transcribe(samples, prompt);
    };
    s.initial_prompt = [] { return dictation::initial_prompt(); };
    s.quality_model_ready = [] { return formatting::quality_model_ready(); };
    s.summarize = [](std::string_view transcript, const formatting::SummaryProgress& progress) {
        return formatting::summarize_meeting(transcript, progress);
    };
    return s;
}

// Passing nullopt brings the live services back.
void set_processing_services(std::optional<ProcessingServices> replacement) {
    std::lock_guard lock(g_services_mutex);
    installed_services() = std::move(replacement);
}

// Interleaves both tracks by start time and joins neighbours of the same speaker. Segments "you"
// at 0 s, "others" at 3 s and "you" at 5 s and 8 s become three entries, the last starting at 5 s
// with both texts.
std::vector<TranscriptEntry> merge_turns(std::vector<TaggedSegment> mic, std::vector<TaggedSegment> sys) {
    std::vector<TaggedSegment> all = std::move(mic);
    all.insert(all.end(), std::make_move_iterator(sys.begin()), std::make_move_iterator(sys.end()));
    // The sort is stable and the microphone's segments were put in first, so at equal times the
    // user's own words come first.
    std::stable_sort(all.begin(), all.end(), [](const TaggedSegment& a, const TaggedSegment& b) { return a.t < b.t; });
    std::vector<TranscriptEntry> out;
    for (TaggedSegment& s : all) {
        if (!out.empty() && out.back().who == s.who) {
            out.back().text += ' ';
            out.back().text += s.text;
        } else {
            out.push_back({s.t, std::move(s.who), std::move(s.text)});
        }
    }
    return out;
}

std::vector<std::string> format_speaker_lines(const std::vector<TranscriptEntry>& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    // Any speaker other than "you" is labelled as the others.
    for (const TranscriptEntry& e : entries) lines.push_back((e.who == "you" ? "You: " : "Others: ") + e.text);
    return lines;
}

std::string join_speaker_lines(const std::vector<TranscriptEntry>& entries) {
    std::string out;
    for (const std::string& line : format_speaker_lines(entries)) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// Transcribes one file window by window and returns segments timed from the start of the track. At
// 16,000 Hz a window is 992,000 samples and a step 960,000, so 32,000 are carried into the next
// one. A failure in any window discards the whole track's result.
Result<std::vector<TaggedSegment>> transcribe_track(const fs::path& wav, const std::string& who,
                                                    const ProcessingServices& svc,
                                                    const std::function<void()>& on_window) {
    auto reader = WavReader::open(wav);
    if (!reader) return fail(reader.error());
    const std::uint32_t rate = reader->rate();
    const auto window = static_cast<std::size_t>(kWindowSeconds * static_cast<float>(rate));
    const auto step = static_cast<std::size_t>(kStepSeconds * static_cast<float>(rate));
    const std::optional<std::string> prompt = svc.initial_prompt();
    std::vector<TaggedSegment> out;
    std::vector<float> buffer;
    buffer.reserve(window);
    float offset = 0.0f;
    bool first = true;
    for (;;) {
        // The reader appends, so only what the carried samples leave open is requested: the whole
        // window at first, then one step's worth.
        if (auto read = reader->read(window - std::min(window, buffer.size()), buffer); !read)
            return fail(read.error());
        // A track without samples ends here and gives an empty list, not an error.
        if (buffer.empty()) break;
        const bool last = buffer.size() < window || window == 0;
        std::vector<float> carry;
        // The overlap is copied out before the buffer is replaced; the buffer itself is still
        // needed whole for this window.
        if (!last) carry.assign(buffer.begin() + static_cast<std::ptrdiff_t>(step), buffer.end());
        const std::vector<float> samples16k = dictation::resample_linear(buffer, rate, dictation::kRecognitionRate);
        auto segments = svc.transcribe(samples16k, prompt);
        if (!segments) return fail(segments.error());
        for (dictation::SpeechSegment& s : *segments) {
            // Speech that starts in the first 2 s of a later window was already returned by the
            // window before. A segment at 61 s is kept from the first window and dropped from the
            // second, where it starts at 1 s; one at 2.5 s there is kept and becomes 62.5 s.
            if (!first && s.start < kOverlapSeconds) continue;
            out.push_back({who, s.start + offset, std::move(s.text)});
        }
        if (on_window) on_window();
        if (last) break;
        offset += kStepSeconds;
        first = false;
        buffer = std::move(carry);
        // The moved-in vector brings only the capacity of the overlap, so the space for a full
        // window is reserved again.
        buffer.reserve(window);
    }
    return out;
}

// Runs all steps on the calling thread. A failure of the microphone track or of saving the
// transcript ends the run with an error; a failed system track or summary is only a warning, and
// the meeting still finishes.
void process_meeting(const std::string& id, const fs::path& folder, MeetingMeta meta) {
    const ProcessingServices svc = services();
    emit_meeting_state("transcribing", id, meta.seconds, 0.0f);
    const std::uint64_t expected = expected_windows(meta);
    std::atomic<std::uint64_t> done{0};
    // The window count is an estimate from the recorded length, so the fraction is capped at 1.
    // Both tracks add to the same counter, which keeps progress from starting over at the second
    // one.
    auto progress = [&] { return std::min(static_cast<float>(done) / static_cast<float>(expected), 1.0f); };
    auto on_window = [&] {
        ++done;
        emit_meeting_state("transcribing", id, meta.seconds, progress());
    };

    auto mic = transcribe_track(folder / "mic.wav", "you", svc, on_window);
    if (!mic) {
        fail_run(id, folder, meta, "transcription failed: " + mic.error());
        return;
    }
    std::vector<TaggedSegment> sys;
    bool sys_failed = false;
    if (meta.capturedSystemAudio) {
        auto others = transcribe_track(folder / "sys.wav", "others", svc, on_window);
        if (others) {
            sys = std::move(*others);
        } else {
            sys_failed = true;
            log::error("system-audio transcription failed: {}", others.error());
            // The meeting still finishes with the user's side; the event says what is missing without ending the
            // phase, which stays "transcribing" for anyone who asks.
            emit_meeting_warning("transcribing", id, meta.seconds, progress(),
                                 "Only your side was transcribed: the other side's audio could not be (" +
                                     others.error() + "). Its recording is kept with the meeting.");
        }
    }

    std::vector<TranscriptEntry> entries = merge_turns(std::move(*mic), std::move(sys));
    const settings::Settings before = settings::settings_snapshot();
    // Corrections are applied before saving, so the transcript on disk and the text sent for the
    // summary are the same.
    if (!before.correctionMap.empty())
        for (TranscriptEntry& e : entries) e.text = formatting::apply_correction_pairs(e.text, before.correctionMap).text;
    // A failed save returns before the audio is touched, so the recordings remain as the only copy
    // of the words.
    if (auto saved = write_transcript(folder, entries); !saved) {
        fail_run(id, folder, meta, "saving transcript failed: " + saved.error());
        return;
    }

    // Without the model or any words the summary is skipped and its flags stay as they were;
    // retry_meeting_summary can make one later from the saved transcript.
    if (svc.quality_model_ready() && !entries.empty())
        summarise_into(svc, id, folder, meta, entries, "meeting summary failed");

    // Settings are read again here because transcription and summary take time, and a choice
    // changed meanwhile should count.
    if (settings::settings_snapshot().keepMeetingAudio) {
        meta.hasAudio = true;
    } else if (sys_failed) {
        // The other participants' words exist only in sys.wav now.
        log::error("meeting audio kept: the system-audio track was not transcribed ({})", id);
        meta.hasAudio = true;
    } else {
        // Errors are ignored: sys.wav does not exist for a meeting without system audio.
        std::error_code ignored;
        fs::remove(folder / "mic.wav", ignored);
        fs::remove(folder / "sys.wav", ignored);
        meta.hasAudio = false;
    }
    // Set last, so the record says "done" only after the transcript is saved and the fate of the
    // audio is settled.
    meta.state = "done";
    finish_run(id, folder, meta);
}

void start_meeting_processing(const std::string& id, const fs::path& folder, MeetingMeta meta) {
    // The claim is taken on the caller's thread, so the meeting already counts as busy when this
    // function returns.
    const bool claimed = claim_meeting_work(id);
    std::thread([id, folder, meta = std::move(meta), claimed]() mutable {
        WorkClaim claim{id, claimed};
        process_meeting(id, folder, std::move(meta));
    }).detach();
}

// Checks everything that can be refused at once and answers the caller directly; the summary
// itself runs in the background, and its outcome arrives through events. A null value means only
// that the retry has started.
Result<json::Value> retry_meeting_summary(std::string_view id) {
    auto folder = check_meeting_id(id);
    if (!folder) return fail(folder.error());
    auto meta = read_meeting_meta(*folder);
    if (!meta) return fail("meeting not found");
    // A transcript that cannot be read is treated like an empty one and gets the same answer.
    auto entries = read_transcript(*folder).value_or(std::vector<TranscriptEntry>{});
    if (entries.empty()) return fail("This meeting has no transcript to summarize.");
    const ProcessingServices svc = services();
    if (!svc.quality_model_ready())
        return fail(
            "Meeting summaries need the accurate writing model (Gemma 4B) \u2014 install it from Models, then "
            "restart the app.");
    // The view may not outlive this call, so the thread gets a string of its own.
    const std::string key(id);
    // Claimed after the other checks, so none of their early returns has a claim to give back;
    // from here the thread's WorkClaim releases it.
    if (!claim_meeting_work(key))
        return fail("This meeting is still being processed \u2014 try again once it is done.");
    std::thread([key, folder = *folder, meta = std::move(*meta), entries = std::move(entries), svc]() mutable {
        WorkClaim claim{key, true};
        summarise_into(svc, key, folder, meta, entries, "meeting summary retry failed");
        finish_run(key, folder, meta);
    }).detach();
    return json::Value(nullptr);
}

}  // namespace q::meetings
