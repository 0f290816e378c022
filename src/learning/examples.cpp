#include "learning/examples.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/text.h"
#include "learning/log_lines.h"
#include "learning/store.h"
#include "settings/store.h"

namespace q::learning {
namespace {

using formatting::FormatterExample;

struct Record {
    std::string raw;
    std::string pasted;
    std::uint64_t ts = 0;
    std::optional<std::string> verdict;
    std::optional<std::string> text;
};

std::optional<std::string> string_at(const json::Value& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// One record per id; a label may come before its dictation line, and the last label of an id wins.
std::map<std::string, Record> join_by_id(const std::vector<json::Value>& lines) {
    std::map<std::string, Record> records;
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        const auto id = string_at(line, "id");
        const auto kind = string_at(line, "kind");
        if (!id || !kind || (*kind != "dictation" && *kind != "label")) continue;
        Record& r = records[*id];
        if (*kind == "dictation") {
            r.raw = string_at(line, "raw").value_or("");
            r.pasted = string_at(line, "pasted").value_or("");
            const auto ts = line.find("ts");
            r.ts = ts != line.end() && ts->is_number_unsigned() ? ts->get<std::uint64_t>() : 0;
        } else {
            r.verdict = string_at(line, "verdict");
            r.text = string_at(line, "text");
        }
    }
    return records;
}

std::optional<std::string> target_of(const Record& r) {
    if (r.verdict == "fixed") {
        if (r.text && !text::trim(*r.text).empty()) return *r.text;
        return std::nullopt;
    }
    if (r.verdict == "correct") return r.pasted;
    return std::nullopt;
}

struct Kept {
    std::uint64_t ts;
    FormatterExample pair;
};

struct Cache {
    std::mutex mu;
    bool created = false;
    std::vector<FormatterExample> pairs;
};

Cache& cache() {
    static Cache c;  // thread-safe one-time initialisation
    return c;
}

}  // namespace

std::vector<FormatterExample> select_formatter_examples(std::string_view log_text) {
    const std::map<std::string, Record> records = join_by_id(parse_log_lines(log_text));
    std::vector<Kept> kept;
    for (const auto& [id, r] : records) {
        auto target = target_of(r);
        if (!target) continue;
        if (text::split_white_space(r.raw).size() < kExampleMinRawWords) continue;
        if (text::length(text::trim(*target)) < kExampleMinTargetChars) continue;
        kept.push_back({r.ts, {r.raw, std::move(*target)}});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.ts > b.ts; });
    if (kept.size() > kCachedExamples) kept.resize(kCachedExamples);
    std::vector<FormatterExample> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.pair));
    return out;
}

void refresh_formatter_examples() {
    std::vector<FormatterExample> fresh;
    if (const auto dir = learning_dir()) {
        auto text = files::read_all(*dir / "log.jsonl");
        if (text && text::is_valid_utf8(*text)) fresh = select_formatter_examples(*text);
    }
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    c.created = true;
    c.pairs.swap(fresh);
}

std::vector<FormatterExample> formatter_examples(std::size_t count) {
    if (!settings::settings_snapshot().personalizedFormatter) return {};
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    if (!c.created) return {};
    // A copy that runs out of memory leaves the cache as it was; this compose just goes without examples.
    try {
        const std::size_t n = std::min(count, c.pairs.size());
        return std::vector<FormatterExample>(c.pairs.begin(), c.pairs.begin() + static_cast<std::ptrdiff_t>(n));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void reset_formatter_examples_for_tests() {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    c.created = false;
    c.pairs.clear();
}

}  // namespace q::learning
