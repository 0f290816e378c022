/*
 * Turns the parsed learning log into a short list of raw and target text pairs and holds that list
 * in one process-wide cache. Log lines are joined by id, each joined record is given a target by
 * its verdict, weak samples are dropped, and the rest is sorted and cut. A refresh does this work
 * on a local list and takes the mutex only to swap it in. Reads return copies, so no caller holds
 * a reference into the cache.
 */
#include "learning/examples.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "core/text.h"
#include "learning/log_lines.h"
#include "learning/store.h"
#include "settings/store.h"

namespace q::learning {
namespace {

using formatting::FormatterExample;

// A label with no dictation line leaves raw empty, and the word minimum in select_from_lines then
// rejects the record.
struct Record {
    std::string raw;
    std::string pasted;
    std::uint64_t ts = 0;
    std::optional<std::string> verdict;
    std::optional<std::string> text;
};

// One record per id; a label may come before its dictation line, and the last label of an id wins.
std::map<std::string, Record> join_by_id(const std::vector<json::Value>& lines) {
    std::map<std::string, Record> records;
    for (const LogRecord& u : log_records(lines)) {
        Record& r = records[u.id];
        if (u.dictation) {
            r.raw = string_field(*u.line, "raw").value_or("");
            r.pasted = string_field(*u.line, "pasted").value_or("");
            const auto ts = u.line->find("ts");
            // Only an unsigned integer counts as a time; -3 or a string becomes 0, which sorts
            // last.
            r.ts = ts != u.line->end() && ts->is_number_unsigned() ? ts->get<std::uint64_t>() : 0;
        } else {
            // Both fields are overwritten together, so a later label without text also clears the
            // text of an earlier one.
            r.verdict = string_field(*u.line, "verdict");
            r.text = string_field(*u.line, "text");
        }
    }
    return records;
}

std::optional<std::string> target_of(const Record& r) {
    // An empty optional equals no string, so an unlabelled record falls through to the last
    // return.
    if (r.verdict == "fixed") {
        // The trim is only a test for blankness; the text goes out with its own spacing.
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

std::vector<FormatterExample> select_from_lines(const std::vector<json::Value>& lines) {
    const std::map<std::string, Record> records = join_by_id(lines);
    std::vector<Kept> kept;
    for (const auto& [id, r] : records) {
        auto target = target_of(r);
        if (!target) continue;
        if (text::split_white_space(r.raw).size() < kExampleMinRawWords) continue;
        if (text::length(text::trim(*target)) < kExampleMinTargetChars) continue;
        kept.push_back({r.ts, {r.raw, std::move(*target)}});
    }
    // The map yields ids in ascending order and the sort is stable, so equal times stay in id
    // order.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.ts > b.ts; });
    if (kept.size() > kCachedExamples) kept.resize(kCachedExamples);
    std::vector<FormatterExample> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.pair));
    return out;
}

}  // namespace

std::vector<FormatterExample> select_formatter_examples(std::string_view log_text) {
    return select_from_lines(parse_log_lines(log_text));
}

void refresh_formatter_examples() {
    std::vector<FormatterExample> fresh;
    if (const auto dir = learning_dir()) {
        if (auto lines = read_log_lines(*dir / "log.jsonl")) fresh = select_from_lines(*lines);
    }
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    c.created = true;
    // The old pairs end up in fresh, which is declared before the lock and so is freed after the
    // mutex is released.
    c.pairs.swap(fresh);
}

std::vector<FormatterExample> formatter_examples(std::size_t count) {
    // Checked on each call and without touching the cache, so turning the switch back on needs no
    // refresh.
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
