/*
 * Keeps each meeting as a folder named after its id, holding the record, the transcript, the
 * summary and any audio tracks, and turns these into the JSON that callers get. An id from a
 * caller passes check_meeting_id before it becomes a path. A record that is missing or does not
 * parse counts as no meeting: lists skip it and lookups say it was not found. Recovery goes
 * through the folders an earlier run left in the middle of recording or processing and closes
 * their records.
 */
#include "meetings/store.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "meetings/current.h"
#include "meetings/wav.h"
#include "settings/store.h"

namespace q::meetings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMetaFile = "meta.json";
constexpr const char* kTranscriptFile = "transcript.json";
constexpr const char* kSummaryFile = "summary.md";

// A file that cannot be read and one that is not valid UTF-8 give the same empty answer, so
// callers cannot tell them apart.
std::optional<std::string> read_utf8(const fs::path& path) {
    auto bytes = files::read_all(path);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// Reads one known key into `out` when its value has the right type; false when the type is wrong.
bool read_string(const json::Value& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
bool read_flag(const json::Value& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

}  // namespace

std::uint64_t unix_now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would turn into a huge number in the unsigned result; it gives 0
    // instead.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Two meetings started in the same millisecond would get the same id and so the same folder.
std::string meeting_id_for(std::uint64_t started_at_ms) { return "mtg-" + std::to_string(started_at_ms); }

// The record as it stands while recording. hasAudio is true from the start, before any track has
// been written.
MeetingMeta new_meeting_meta(std::uint64_t started_at_ms) {
    MeetingMeta m;
    m.id = meeting_id_for(started_at_ms);
    m.startedAt = started_at_ms;
    m.state = "recording";
    m.hasAudio = true;
    return m;
}

json::Value meta_to_value(const MeetingMeta& m) {
    json::Value v = json::Value::object();
    v["id"] = m.id;
    v["title"] = m.title;
    v["startedAt"] = m.startedAt;
    v["seconds"] = json::float32_shortest_value(m.seconds);
    v["state"] = m.state;
    v["hasAudio"] = m.hasAudio;
    v["hasSummary"] = m.hasSummary;
    v["summaryFailed"] = m.summaryFailed;
    v["capturedSystemAudio"] = m.capturedSystemAudio;
    // Written only for a meeting that was cut short; other records do not have the key at all.
    if (!m.interruptedDuring.empty()) v["interruptedDuring"] = m.interruptedDuring;
    return v;
}

json::Value transcript_to_value(const std::vector<TranscriptEntry>& entries) {
    json::Value out = json::Value::array();
    for (const TranscriptEntry& e : entries) {
        json::Value v = json::Value::object();
        v["t"] = json::float32_shortest_value(e.t);
        v["who"] = e.who;
        v["text"] = e.text;
        out.push_back(std::move(v));
    }
    return out;
}

// Unknown keys are passed over and missing ones keep the defaults of MeetingMeta, so records with
// more or fewer keys still load. One known key with a wrong type refuses the whole record.
std::optional<MeetingMeta> parse_meeting_meta(std::string_view text) {
    auto parsed = json::parse_strict(text);  // refuses repeated keys
    if (!parsed || !parsed->is_object()) return std::nullopt;
    MeetingMeta m;
    for (const auto& [key, v] : parsed->items()) {
        // Stays true for a key that none of the branches below knows, which is what lets unknown
        // keys through.
        bool ok = true;
        if (key == "id") ok = read_string(v, m.id);
        else if (key == "title") ok = read_string(v, m.title);
        else if (key == "state") ok = read_string(v, m.state);
        else if (key == "startedAt") {
            // A negative or fractional start time is refused rather than converted.
            ok = v.is_number_unsigned();
            if (ok) m.startedAt = v.get<std::uint64_t>();
        } else if (key == "seconds") {
            // Whole numbers are accepted too, so both 12 and 12.5 are valid durations.
            ok = v.is_number();
            if (ok) m.seconds = static_cast<float>(v.get<double>());
        } else if (key == "hasAudio") ok = read_flag(v, m.hasAudio);
        else if (key == "hasSummary") ok = read_flag(v, m.hasSummary);
        else if (key == "summaryFailed") ok = read_flag(v, m.summaryFailed);
        else if (key == "capturedSystemAudio") ok = read_flag(v, m.capturedSystemAudio);
        else if (key == "interruptedDuring") ok = read_string(v, m.interruptedDuring);
        if (!ok) return std::nullopt;
    }
    return m;
}

// All or nothing: a single entry that lacks a key or has a wrong type makes the whole transcript
// unreadable. Additional keys in an entry are ignored.
std::optional<std::vector<TranscriptEntry>> parse_transcript(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<TranscriptEntry> out;
    for (const json::Value& item : *parsed) {
        if (!item.is_object()) return std::nullopt;
        const auto t = item.find("t");
        const auto who = item.find("who");
        const auto words = item.find("text");
        // Must come before the type checks, which look through the iterators.
        if (t == item.end() || who == item.end() || words == item.end()) return std::nullopt;
        if (!t->is_number() || !who->is_string() || !words->is_string()) return std::nullopt;
        out.push_back({static_cast<float>(t->get<double>()), who->get<std::string>(), words->get<std::string>()});
    }
    return out;
}

// Creates the folder when it is not there, so even a mere listing leaves it behind; one that
// already exists is no error.
Result<fs::path> meetings_dir() {
    auto data = settings::data_dir();
    if (!data) return fail("could not resolve the data folder");
    fs::path dir = *data / "meetings";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    return dir;
}

// Only ASCII letters, digits, '-' and '_' pass, so an id cannot hold a slash or a dot: "mtg-17" is
// accepted and "../mtg-17" refused. The result is therefore a direct child of the meetings folder.
// Whether that folder exists is left to the caller.
Result<fs::path> check_meeting_id(std::string_view id) {
    const bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!ok) return fail("invalid meeting id");
    auto dir = meetings_dir();
    if (!dir) return fail(dir.error());
    return *dir / std::string(id);
}

Status write_meeting_meta(const fs::path& folder, const MeetingMeta& meta) {
    return files::write_atomic(folder / kMetaFile, json::write_pretty(meta_to_value(meta)));
}

// Empty for a missing file, invalid UTF-8 and a malformed record alike.
std::optional<MeetingMeta> read_meeting_meta(const fs::path& folder) {
    auto text = read_utf8(folder / kMetaFile);
    if (!text) return std::nullopt;
    return parse_meeting_meta(*text);
}

std::optional<std::vector<TranscriptEntry>> read_transcript(const fs::path& folder) {
    auto text = read_utf8(folder / kTranscriptFile);
    if (!text) return std::nullopt;
    return parse_transcript(*text);
}

Status write_transcript(const fs::path& folder, const std::vector<TranscriptEntry>& entries) {
    return files::write_atomic(folder / kTranscriptFile, json::write_pretty(transcript_to_value(entries)));
}

// Newest first. Folders without a readable record are left out without an error.
Result<json::Value> list_meetings() {
    auto dir = meetings_dir();
    if (!dir) return fail(dir.error());
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return fail(ec.message());
    std::vector<MeetingMeta> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error on the way ends the walk, and the meetings read so far are still returned.
        if (ec) break;
        if (auto meta = read_meeting_meta(it->path())) found.push_back(std::move(*meta));
    }
    // Meetings with the same start time keep the order in which the folder walk found them.
    std::stable_sort(found.begin(), found.end(),
                     [](const MeetingMeta& a, const MeetingMeta& b) { return a.startedAt > b.startedAt; });
    json::Value out = json::Value::array();
    for (const MeetingMeta& m : found) out.push_back(meta_to_value(m));
    return out;
}

// Only the record is required. A missing or unreadable transcript becomes an empty list and a
// missing summary null, so a meeting that was never processed can still be shown.
Result<json::Value> get_meeting(std::string_view id) {
    auto folder = check_meeting_id(id);
    if (!folder) return fail(folder.error());
    auto meta = read_meeting_meta(*folder);
    if (!meta) return fail("meeting not found");
    json::Value out = json::Value::object();
    out["meta"] = meta_to_value(*meta);
    out["transcript"] = transcript_to_value(read_transcript(*folder).value_or(std::vector<TranscriptEntry>{}));
    auto summary = read_utf8(*folder / kSummaryFile);
    out["summary"] = summary ? json::Value(*summary) : json::Value(nullptr);
    // Where its kept audio lies, for the page to tell the user.
    out["folder"] = folder->string();
    return out;
}

Result<json::Value> delete_meeting(std::string_view id) {
    // While nothing is being recorded the left side is empty and equals no id, so the check
    // passes.
    if (recording_meeting_id() == std::string(id))
        return fail("This meeting is still being recorded \u2014 stop it first.");
    auto folder = check_meeting_id(id);
    if (!folder) return fail(folder.error());
    // Its processing or summary retry would write into a folder that is gone, or bring it back half.
    if (meeting_work_running(std::string(id)))
        return fail("This meeting is still being processed \u2014 delete it once it is done.");
    std::error_code ec;
    // exists() answers false both for a missing folder and for a failed look. The error code is
    // set only in the second case and picks the message.
    if (!fs::exists(*folder, ec))
        return fail(ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
    // Takes the audio tracks along with everything else. A failure part-way is reported, but what
    // was already removed stays removed.
    fs::remove_all(*folder, ec);
    if (ec) return fail(ec.message());
    return json::Value(nullptr);
}

// How a folder is opened is up to the caller's `open`, which is called only once the folder is
// known to exist; its error is passed on.
Result<json::Value> show_meeting_folder(std::string_view id, const std::function<Status(const std::string&)>& open) {
    auto folder = check_meeting_id(id);
    if (!folder) return fail(folder.error());
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) return fail("meeting not found");
    if (auto opened = open(folder->string()); !opened) return fail(opened.error());
    return json::Value(nullptr);
}

namespace {

// The record of a meeting whose run ended without closing it: its tracks made readable, and what they hold.
void recover_meeting(const fs::path& folder, MeetingMeta& meta) {
    // Copied before the state is overwritten, since this is the only place that still tells
    // whether recording or processing was cut short.
    meta.interruptedDuring = meta.state;
    meta.state = "interrupted";
    std::error_code ec;
    // Speaks of the microphone track alone: a folder with only sys.wav gets false here.
    meta.hasAudio = fs::exists(folder / "mic.wav", ec);
    const auto mic = meta.hasAudio ? repair_wav_sizes(folder / "mic.wav") : Result<WavLength>(fail("no track"));
    const auto sys = fs::exists(folder / "sys.wav", ec) ? repair_wav_sizes(folder / "sys.wav")
                                                        : Result<WavLength>(fail("no track"));
    // The recorder deletes sys.wav at once when the other side cannot be captured; one that is there was recorded.
    if (sys) meta.capturedSystemAudio = true;
    // A stop writes the duration; a recording cut short never got one, and the tracks tell it. sys.wav keeps to
    // the wall clock, the microphone may have delivered less.
    if (meta.seconds <= 0.0f) {
        // With both tracks readable the longer one counts: 40 s of microphone and 60 s of the
        // other side give 60. If neither can be read, the duration stays as it was.
        if (mic) meta.seconds = mic->seconds();
        if (sys) meta.seconds = std::max(meta.seconds, sys->seconds());
    }
}

}  // namespace

// Closes the records that an earlier run left in "recording" or "processing". It may run while
// this run already has meetings of its own, which it has to leave alone.
void recover_interrupted_meetings() {
    auto dir = meetings_dir();
    if (!dir) return;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        auto meta = read_meeting_meta(it->path());
        // Every other state is already final, including the "interrupted" set below, so a
        // recovered meeting is not taken up again at the next start.
        if (!meta || (meta->state != "recording" && meta->state != "processing")) continue;
        // This run's meetings: the one being recorded, one being processed, or any started since we did.
        const std::string name = it->path().filename().string();
        // The start time alone is not enough: a meeting from an earlier run may be worked on again
        // in this one, and the other two checks look at what is going on now.
        if (meta->startedAt >= process_started_ms() || recording_meeting_id() == name ||
            meeting_work_running(name))
            continue;
        recover_meeting(it->path(), *meta);
        (void)write_meeting_meta(it->path(), *meta);
    }
}

}  // namespace q::meetings
