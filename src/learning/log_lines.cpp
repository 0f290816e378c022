/*
 * Splits the learning log into lines, parses each on its own and picks out the records that can be
 * joined by id. A line that fails the UTF-8 or JSON check is passed over, and a process-wide set
 * remembers it so that later reads stay quiet. The functions that read from disk all end in
 * parse_log_lines, so the same rules hold for a file and for a text in memory.
 */
#include "learning/log_lines.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "learning/store.h"

namespace q::learning {
namespace {

// Every reader reads the whole log on each call, and several run per view or pass: a damaged line is worth
// one line in the program's log, not one per read. A line is known by its number and its bytes.
struct Reported {
    std::mutex mu;
    // Line number and hash of the bytes; the same damage at another line number is reported again.
    std::set<std::pair<std::size_t, std::size_t>> lines;
};

Reported& reported() {
    static Reported r;
    return r;
}

void report_once(std::size_t number, std::string_view line, const char* what) {
    Reported& r = reported();
    {
        std::lock_guard lock(r.mu);
        // The insert doubles as the test: second is false when the pair was already there. The
        // lock ends before the error is written.
        if (!r.lines.emplace(number, std::hash<std::string_view>{}(line)).second) return;
    }
    log::error("learning: skipped log line {}: {}", number, what);
}

}  // namespace

std::vector<json::Value> parse_log_lines(std::string_view text) {
    std::vector<json::Value> out;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Without a line feed the rest was the last line, so the text becomes empty and the loop
        // ends.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Comes before the trim and the parser, so both only see valid UTF-8. Blank lines still
        // raise the number, which keeps it equal to the line's place in the file.
        if (!text::is_valid_utf8(line)) {
            report_once(number, line, "not valid UTF-8");
            continue;
        }
        if (text::trim(line).empty()) continue;
        auto v = json::parse_strict(line);
        if (!v) {
            report_once(number, line, "not valid JSON");
            continue;
        }
        out.push_back(std::move(*v));
    }
    return out;
}

std::optional<std::vector<json::Value>> read_log_lines(const std::filesystem::path& log) {
    auto text = files::read_all(log);
    // An empty file is not a failure: it gives an empty list, not nullopt.
    if (!text) return std::nullopt;
    return parse_log_lines(*text);
}

std::vector<json::Value> read_learning_log() {
    const auto dir = learning_dir();
    if (!dir) return {};
    return read_log_lines(*dir / "log.jsonl").value_or(std::vector<json::Value>{});
}

std::optional<std::string> string_field(const json::Value& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<LogRecord> log_records(const std::vector<json::Value>& lines) {
    std::vector<LogRecord> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        auto id = string_field(line, "id");
        const auto kind = string_field(line, "kind");
        if (!id || !kind || (*kind != "dictation" && *kind != "label")) continue;
        // The record points into the caller's vector, so that vector must outlive the records and
        // must not be changed meanwhile.
        out.push_back({&line, std::move(*id), *kind == "dictation"});
    }
    return out;
}

void forget_reported_log_lines_for_tests() {
    Reported& r = reported();
    std::lock_guard lock(r.mu);
    r.lines.clear();
}

}  // namespace q::learning
