#pragma once
// A stopped meeting becomes its transcript and summary: both tracks are recognised in 62-second windows
// (60-second steps), their segments tagged "you" and "others", sorted, merged into turns, corrected and saved;
// the summary follows when the quality writing model is served; the audio goes unless the user keeps it.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "dictation/recognition.h"
#include "formatting/summary.h"
#include "meetings/store.h"

namespace q::meetings {

// What processing needs of speech recognition and the writing model; tests put in their own.
struct ProcessingServices {
    std::function<Result<std::vector<dictation::SpeechSegment>>(std::span<const float> samples16k,
                                                                const std::optional<std::string>& prompt)>
        transcribe;
    std::function<std::optional<std::string>()> initial_prompt;
    std::function<bool()> quality_model_ready;
    std::function<Result<std::string>(std::string_view transcript, const formatting::SummaryProgress& progress)>
        summarize;
};

ProcessingServices live_processing_services();
// nothing restores the live ones
void set_processing_services(std::optional<ProcessingServices> services);

struct TaggedSegment {
    std::string who;
    float t = 0.0f;
    std::string text;
};

// Sorted by start (microphone first on a tie) and merged into turns of one speaker.
std::vector<TranscriptEntry> merge_turns(std::vector<TaggedSegment> mic, std::vector<TaggedSegment> sys);
std::vector<std::string> format_speaker_lines(const std::vector<TranscriptEntry>& entries);
std::string join_speaker_lines(const std::vector<TranscriptEntry>& entries);

// Recognises one track window by window; `on_window` runs after each. Segments carry meeting time.
Result<std::vector<TaggedSegment>> transcribe_track(const std::filesystem::path& wav, const std::string& who,
                                                    const ProcessingServices& services,
                                                    const std::function<void()>& on_window);

// The whole pipeline on the calling thread; every outcome goes to meta.json and the events.
void process_meeting(const std::string& id, const std::filesystem::path& folder, MeetingMeta meta);

// Claims the meeting (see current.h) and runs process_meeting on a thread of its own.
void start_meeting_processing(const std::string& id, const std::filesystem::path& folder, MeetingMeta meta);

// The front end's command: null once the retry's thread has started, or why it did not.
Result<json::Value> retry_meeting_summary(std::string_view id);

}  // namespace q::meetings
