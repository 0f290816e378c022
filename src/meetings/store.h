#pragma once
// Meeting folders and their records: <data folder>/meetings/<id>/ holds meta.json (one MeetingMeta),
// transcript.json (the transcript's turns), summary.md, and while the audio is kept mic.wav and sys.wav.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace q::meetings {

struct MeetingMeta {
    std::string id;
    std::string title;
    std::uint64_t startedAt = 0;  // Unix epoch milliseconds
    float seconds = 0.0f;         // recorded duration
    std::string state = "error";  // recording, processing, done, error, interrupted
    bool hasAudio = false;
    bool hasSummary = false;
    bool summaryFailed = false;
    bool capturedSystemAudio = false;
    // Of an "interrupted" meeting: what was cut short, "recording" or "processing"; written only when set.
    std::string interruptedDuring;
    bool operator==(const MeetingMeta&) const = default;
};

struct TranscriptEntry {
    float t = 0.0f;  // start of the turn, seconds from the start of the meeting
    std::string who;  // "you" (microphone) or "others" (system audio)
    std::string text;
    bool operator==(const TranscriptEntry&) const = default;
};

// The record a new meeting starts with.
MeetingMeta new_meeting_meta(std::uint64_t started_at_ms);
std::string meeting_id_for(std::uint64_t started_at_ms);

json::Value meta_to_value(const MeetingMeta& meta);
json::Value transcript_to_value(const std::vector<TranscriptEntry>& entries);
// Nothing when the text is not a meta object by the reading rules (types, no repeated keys); absent keys
// take the default record's values.
std::optional<MeetingMeta> parse_meeting_meta(std::string_view text);
std::optional<std::vector<TranscriptEntry>> parse_transcript(std::string_view text);

// <data folder>/meetings, created with its parents on every call.
Result<std::filesystem::path> meetings_dir();
// The folder of a well-formed id (ASCII letters, digits, '-' and '_'); "invalid meeting id" otherwise.
Result<std::filesystem::path> check_meeting_id(std::string_view id);

// meta.json goes through a temporary file and a rename, so a crash never leaves it cut short.
Status write_meeting_meta(const std::filesystem::path& folder, const MeetingMeta& meta);
std::optional<MeetingMeta> read_meeting_meta(const std::filesystem::path& folder);
// Missing, unreadable or malformed: nothing.
std::optional<std::vector<TranscriptEntry>> read_transcript(const std::filesystem::path& folder);
Status write_transcript(const std::filesystem::path& folder, const std::vector<TranscriptEntry>& entries);

// The front end's commands.
Result<json::Value> list_meetings();
Result<json::Value> get_meeting(std::string_view id);
Result<json::Value> delete_meeting(std::string_view id);
// Opens the meeting's folder in the file manager through `open` (given the folder's path).
Result<json::Value> show_meeting_folder(std::string_view id, const std::function<Status(const std::string&)>& open);

// Once at start-up: meetings an earlier run left "recording" or "processing" become "interrupted". Meetings
// of this run (started after the process did, being recorded or being processed) are never touched. Tracks
// left unfinalised get their sizes from their length, and the record its duration and captured sides from them.
void recover_interrupted_meetings();

// Milliseconds since the Unix epoch by the system clock; 0 before 1970.
std::uint64_t unix_now_ms();

}  // namespace q::meetings
