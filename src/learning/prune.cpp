#include "learning/prune.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "learning/log_lines.h"
#include "learning/store.h"

namespace q::learning {
namespace fs = std::filesystem;
namespace {

struct Candidate {
    std::string stem;
    fs::path path;
};

std::set<std::string> labelled_ids(const std::vector<json::Value>& lines) {
    std::set<std::string> ids;
    for (const LogRecord& r : log_records(lines)) {
        if (!r.dictation) ids.insert(r.id);
    }
    return ids;
}

}  // namespace

void prune_audio_clips() {
    const auto dir = learning_dir();
    if (!dir) return;
    // Without the log there is no way to tell labelled clips apart, so nothing may go. A damaged line is only
    // that line lost: the rest still protects its clips.
    const auto lines = read_log_lines(*dir / "log.jsonl");
    if (!lines) return;
    const std::set<std::string> labelled = labelled_ids(*lines);

    std::error_code err;
    fs::directory_iterator it(*dir / "audio", err);
    if (err) return;
    std::vector<Candidate> candidates;
    for (; it != fs::directory_iterator(); it.increment(err)) {
        if (err) break;
        const fs::path& path = it->path();
        std::string stem = path.stem().string();
        if (stem.empty() || !text::is_valid_utf8(stem) || labelled.contains(stem)) continue;
        candidates.push_back({std::move(stem), path});
    }
    // Ids are 13-digit millisecond times, so descending byte order puts the newest first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.stem > b.stem; });
    for (std::size_t i = kUnlabelledClipsKept; i < candidates.size(); ++i) {
        // unlink, not fs::remove: a folder in the clip directory must survive, even an empty one.
        ::unlink(candidates[i].path.c_str());
    }
}

}  // namespace q::learning
