/*
 * Turns a log of dictation and label lines into samples, evaluation sets and clip counts, and
 * appends to or deletes what is stored. The functions that touch the store look up the data
 * folder, and the log's readers then join its lines by id. That join comes in two forms:
 * list_samples follows file order and drops a label that precedes its dictation, while
 * eval_records takes the lines of an id in either order. For both evaluation sets, reference_of
 * decides whether a label yields a usable text.
 */
#include "learning/samples.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "learning/log_lines.h"
#include "learning/store.h"

namespace q::learning {
namespace {

namespace fs = std::filesystem;

using LogLines = std::vector<json::Value>;

// An unreadable log comes back as an empty one, so callers here cannot tell the two apart.
// prune_audio_clips must tell them apart and calls read_log_lines directly.
LogLines read_lines(const fs::path& dir) {
    return read_log_lines(dir / "log.jsonl").value_or(LogLines{});
}

// Clip names are always "<id>.wav"; anything that would leave the clip folder is not a clip.
std::optional<fs::path> clip_path(const fs::path& audio, const std::optional<std::string>& name) {
    // "." and ".." hold no separator, so they need their own test. A NUL would cut the name short
    // once the path reaches the system as a C string.
    if (!name || name->empty() || *name == "." || *name == ".." ||
        name->find_first_of("/\\") != std::string::npos || name->find('\0') != std::string::npos)
        return std::nullopt;
    return audio / *name;
}

// The error_code overload does not throw; a failed lookup counts as "not there". A folder of that
// name passes too, since only existence is asked.
bool exists_quietly(const fs::path& p) {
    std::error_code err;
    return fs::exists(p, err);
}

struct EvalRecord {
    std::string pasted;
    std::optional<std::string> clip;
    std::optional<std::string> verdict;
    std::optional<std::string> text;
};

// Here a label may come before its dictation line, and a record may have no dictation line at all.
std::map<std::string, EvalRecord> eval_records(const LogLines& lines) {
    std::map<std::string, EvalRecord> records;
    for (const auto& u : log_records(lines)) {
        // Whichever line of an id comes first creates the record; the map's key order later gives
        // the evaluation sets their id order.
        EvalRecord& r = records[u.id];
        if (u.dictation) {
            // A repeated dictation line replaces the pasted text and clip but leaves an earlier
            // verdict standing, unlike in list_samples.
            r.pasted = string_field(*u.line, "pasted").value_or("");
            r.clip = string_field(*u.line, "audio");
        } else {
            // Both fields are overwritten together, so the last label wins whole: "fixed" with
            // "tea" followed by "correct" with null leaves no text behind.
            r.verdict = string_field(*u.line, "verdict");
            r.text = string_field(*u.line, "text");
        }
    }
    return records;
}

// The text the dictation should have produced, when the record's label gives a usable one.
std::optional<std::string> reference_of(const EvalRecord& r) {
    // An empty optional equals no string, so an unlabelled record falls through both tests to
    // nullopt.
    if (r.verdict == "fixed") {
        // Trimming only decides whether the text is blank; the reference keeps its own spaces, so
        // " tea " stays " tea ".
        if (r.text && !text::trim(*r.text).empty()) return *r.text;
        return std::nullopt;
    }
    if (r.verdict == "correct" && !text::trim(r.pasted).empty()) return r.pasted;
    return std::nullopt;
}

LearningSample sample_from(const json::Value& line, const std::string& id, const fs::path& audio) {
    LearningSample s;
    s.id = id;
    const auto ts = line.find("ts");
    // A missing, negative or fractional time becomes 0, which puts the sample at the end of a
    // newest-first list.
    s.ts = ts != line.end() && ts->is_number_unsigned() ? ts->get<std::uint64_t>() : 0;
    s.app = string_field(line, "app");
    s.raw = string_field(line, "raw").value_or("");
    s.formatted = string_field(line, "formatted").value_or("");
    s.pasted = string_field(line, "pasted").value_or("");
    const auto seconds = line.find("seconds");
    s.seconds = seconds != line.end() && seconds->is_number() ? static_cast<float>(seconds->get<double>()) : 0.0f;
    const auto clip = clip_path(audio, string_field(line, "audio"));
    s.hasAudio = clip && exists_quietly(*clip);
    return s;
}

json::Value optional_string(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
}

}  // namespace

// Verdict and text are checked before the store is touched, so a bad argument gets its own message
// even when there is no data folder.
Status label_sample(const std::string& id, const std::string& verdict, const std::optional<std::string>& text) {
    if (verdict == "fixed") {
        if (!text || text::trim(*text).empty()) return fail("a fix needs the corrected text");
    } else if (verdict != "correct") {
        return fail("invalid verdict: " + verdict);
    }
    const auto dir = learning_dir();
    if (!dir) return fail("no app data dir");
    // A label names a logged dictation; one for anything else would only grow the log.
    const auto lines = read_lines(*dir);
    const auto records = log_records(lines);
    if (std::none_of(records.begin(), records.end(),
                     [&](const LogRecord& r) { return r.dictation && r.id == id; })) {
        return fail("unknown sample id: " + id);
    }
    // Keys are set in the order in which the log format is read back as text by the tests. A
    // missing text is written as null, not left out.
    json::Value line = json::Value::object();
    line["kind"] = "label";
    line["id"] = id;
    line["ts"] = now_unix_ms();
    line["verdict"] = verdict;
    line["text"] = optional_string(text);
    return append_json_line(*dir / "log.jsonl", json::write_compact(line));
}

std::vector<LearningSample> list_samples() {
    const auto dir = learning_dir();
    if (!dir) return {};
    const fs::path audio = *dir / "audio";
    const auto lines = read_lines(*dir);
    std::map<std::string, LearningSample> by_id;
    for (const auto& u : log_records(lines)) {
        if (u.dictation) {
            // Assigning a fresh sample also drops the verdict and corrected text gathered so far;
            // only labels further down count for it.
            by_id.insert_or_assign(u.id, sample_from(*u.line, u.id, audio));
            continue;
        }
        const auto it = by_id.find(u.id);
        if (it == by_id.end()) continue;  // a label counts only after its dictation line
        it->second.verdict = string_field(*u.line, "verdict");
        it->second.correctedText = string_field(*u.line, "text");
    }
    std::vector<LearningSample> out;
    out.reserve(by_id.size());
    for (auto& [id, s] : by_id) out.push_back(std::move(s));
    // The map hands the samples over in id order, and a stable sort keeps that order for equal
    // times. Cutting the list has to wait until after the sort, or new samples could be lost.
    std::stable_sort(out.begin(), out.end(),
                     [](const LearningSample& a, const LearningSample& b) { return a.ts > b.ts; });
    if (out.size() > kListedSamples) out.resize(kListedSamples);
    return out;
}

AudioStats audio_stats() {
    AudioStats stats;
    const auto dir = learning_dir();
    if (!dir) return stats;
    std::error_code err;
    fs::directory_iterator it(*dir / "audio", err);
    if (err) return stats;
    for (; it != fs::directory_iterator(); it.increment(err)) {
        if (err) break;
        // A separate error code lets one unreadable entry be skipped, while an error in stepping
        // ends the walk with the counts so far.
        std::error_code entry_err;
        // Links are not clips, whatever they point at.
        const auto status = it->symlink_status(entry_err);
        if (entry_err || !fs::is_regular_file(status)) continue;
        const auto size = it->file_size(entry_err);
        if (entry_err) continue;
        // Counted only once the size is known, so both totals cover the same files.
        ++stats.clips;
        stats.bytes += size;
    }
    return stats;
}

Status wipe_samples() {
    const auto dir = learning_dir();
    if (!dir) return fail("no app data dir");
    std::vector<std::string> failures;
    std::error_code err;
    // A missing log or clip folder is no failure: both calls report success for an absent path.
    fs::remove(*dir / "log.jsonl", err);
    // Only the system's message goes into the text, which keeps the data path out of what the user
    // and the log see.
    if (err) failures.push_back(q::format("could not delete the dictation log: {}", err.message()));
    err.clear();
    fs::remove_all(*dir / "audio", err);
    if (err) failures.push_back(q::format("could not delete the audio clips: {}", err.message()));
    if (failures.empty()) return {};
    std::string joined = failures.front();
    for (std::size_t i = 1; i < failures.size(); ++i) joined += "; " + failures[i];
    log::error("learning: wipe failed: {}", joined);
    return fail(joined);
}

std::vector<TextEvalPair> load_text_eval_set() {
    const auto dir = learning_dir();
    if (!dir) return {};
    return load_text_eval_set(read_lines(*dir));
}

std::vector<TextEvalPair> load_text_eval_set(const std::vector<json::Value>& lines) {
    std::vector<TextEvalPair> out;
    for (const auto& [id, r] : eval_records(lines)) {
        if (auto ref = reference_of(r)) out.push_back({r.pasted, std::move(*ref)});
    }
    return out;
}

std::vector<AudioEvalItem> load_audio_eval_set() {
    const auto dir = learning_dir();
    if (!dir) return {};
    return load_audio_eval_set(read_lines(*dir));
}

std::vector<AudioEvalItem> load_audio_eval_set(const std::vector<json::Value>& lines) {
    // The lines are given, but clip names still have to be resolved against the clip folder.
    // Without a data folder the set is empty.
    const auto dir = learning_dir();
    if (!dir) return {};
    const fs::path audio = *dir / "audio";
    std::vector<AudioEvalItem> out;
    for (const auto& [id, r] : eval_records(lines)) {
        const auto clip = clip_path(audio, r.clip);
        // A record without a dictation line has no clip name and ends here, though it can still
        // give a text pair.
        if (!clip || !exists_quietly(*clip)) continue;
        if (auto ref = reference_of(r)) out.push_back({*clip, std::move(*ref)});
    }
    return out;
}

json::Value sample_to_value(const LearningSample& s) {
    json::Value v = json::Value::object();
    v["id"] = s.id;
    v["ts"] = s.ts;
    v["app"] = optional_string(s.app);
    v["raw"] = s.raw;
    v["formatted"] = s.formatted;
    v["pasted"] = s.pasted;
    // Avoids the digits of a widened float: a logged 1.2999999523162842 is shown as 1.3.
    v["seconds"] = json::float32_shortest_value(s.seconds);
    v["hasAudio"] = s.hasAudio;
    v["verdict"] = optional_string(s.verdict);
    v["correctedText"] = optional_string(s.correctedText);
    return v;
}

json::Value samples_to_value(const std::vector<LearningSample>& samples) {
    json::Value out = json::Value::array();
    for (const auto& s : samples) out.push_back(sample_to_value(s));
    return out;
}

json::Value audio_stats_to_value(const AudioStats& s) {
    json::Value v = json::Value::object();
    v["clips"] = s.clips;
    v["bytes"] = s.bytes;
    return v;
}

}  // namespace q::learning
