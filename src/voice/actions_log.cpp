#include "voice/actions_log.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "settings/store.h"

namespace q::voice {

namespace {

std::mutex g_log_mutex;

std::uint64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

// Lines end at LF, a CR just before the LF is not part of the line, and a last piece without LF is a line too.
std::vector<std::string_view> split_lines(std::string_view all) {
    std::vector<std::string_view> lines;
    while (!all.empty()) {
        const auto lf = all.find('\n');
        std::string_view line = all.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        all.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace

json::Value action_log_entry(const Intent& intent, std::string_view outcome, std::uint64_t ts) {
    json::Value entry = json::Value::object();
    entry["ts"] = ts;
    entry["action"] = intent.action;
    entry["site"] = optional_text(intent.site);
    entry["app"] = optional_text(intent.app);
    entry["outcome"] = std::string(outcome);
    return entry;
}

void append_action_log(const std::filesystem::path& file, const Intent& intent, std::string_view outcome,
                       std::size_t limit) {
    std::lock_guard lock(g_log_mutex);
    (void)files::append_line(file, json::write_compact(action_log_entry(intent, outcome, unix_seconds())));

    auto all = files::read_all(file);
    if (!all || !text::is_valid_utf8(*all)) return;
    const auto lines = split_lines(*all);
    if (lines.size() <= limit) return;
    // The cut goes through a rename, which would also replace a file the user made read-only; leave such a
    // file alone as a plain rewrite would have to.
    if (::access(file.c_str(), W_OK) != 0) return;
    std::string kept;
    for (std::size_t i = lines.size() - limit; i < lines.size(); ++i) {
        kept += lines[i];
        kept += '\n';
    }
    (void)files::write_atomic(file, kept);
}

void log_action(const Intent& intent, std::string_view outcome) {
    const auto dir = settings::data_dir();
    if (!dir) return;
    append_action_log(*dir / kActionsLogName, intent, outcome);
}

}  // namespace q::voice
