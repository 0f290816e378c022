/*
 * Mines a user's fixes for word replacements and for capitalised terms worth adding to the
 * vocabulary. Log records are first joined by id into samples of pasted and corrected text. For
 * replacements, both texts are tokenized and aligned, and each differing run is filtered into a
 * candidate and tallied; for terms, the capitalised words of the fix are tallied unless the pasted
 * text or the vocabulary has them. Both lists are sorted by count and cut to the same limit. The
 * overloads without arguments read the log and the settings, then call the ones that work on given
 * data.
 */
#include "learning/eval/miners.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/text.h"
#include "formatting/utf8_walk.h"
#include "formatting/words.h"
#include "learning/eval/distances.h"
#include "learning/log_lines.h"
#include "settings/store.h"

namespace q::learning {
namespace {

namespace utf8 = formatting::utf8;

// A fix whose texts would need a bigger alignment table is left out rather than allowed to take the memory
// (8 MiB of 16-bit cells: about two thousand words on each side, far beyond a dictation).
constexpr std::size_t kMaxAlignmentCells = std::size_t{4} << 20;

using Tokens = std::vector<std::string>;

// One stretch where the texts differ, between two matching tokens or at an end. Either run may be
// empty: no old tokens means a pure insertion, no new ones a pure deletion.
struct Hunk {
    Tokens old_run;
    Tokens new_run;
};

// The runs of old tokens the corrected text replaced, by a longest-common-subsequence walk that, on a tie,
// takes the old token first.
std::vector<Hunk> hunks(const Tokens& old_tokens, const Tokens& new_tokens) {
    const std::size_t n = old_tokens.size();
    const std::size_t m = new_tokens.size();
    const std::size_t width = m + 1;
    // cell(i, j) holds how many tokens old_tokens from i and new_tokens from j can still match in
    // order. The extra row and column stay 0 and stand for an exhausted side. 16 bits are enough
    // because the caller's limit of 4194304 cells, 2048 by 2048, keeps the shorter side below 2048
    // tokens.
    std::vector<std::uint16_t> table((n + 1) * width, 0);
    auto cell = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * width + j]; };
    // Filled from the end backwards, since each cell reads the next row and the next column. The
    // decrement inside the condition lets the unsigned index reach 0 without wrapping into the
    // loop body.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            cell(i, j) = ascii_iequal(old_tokens[i], new_tokens[j])
                             ? static_cast<std::uint16_t>(cell(i + 1, j + 1) + 1)
                             : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }
    std::vector<Hunk> out;
    Hunk pending;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        // A match closes the open hunk, and the exchange leaves pending empty for the next one.
        // For "ask john now" against "ask Jon now", ask matches, john is taken on a tie (1 and 1),
        // Jon follows because 0 < 1, and now closes the hunk john to Jon.
        if (ascii_iequal(old_tokens[i], new_tokens[j])) {
            if (!pending.old_run.empty() || !pending.new_run.empty())
                out.push_back(std::exchange(pending, {}));
            ++i;
            ++j;
        } else if (cell(i + 1, j) < cell(i, j + 1)) {
            pending.new_run.push_back(new_tokens[j++]);
        } else {
            pending.old_run.push_back(old_tokens[i++]);
        }
    }
    // The loop ends when one side runs out, so at most one of these two inserts adds anything.
    // Without them a difference at the end of the text would be lost.
    pending.old_run.insert(pending.old_run.end(), old_tokens.begin() + static_cast<std::ptrdiff_t>(i),
                           old_tokens.end());
    pending.new_run.insert(pending.new_run.end(), new_tokens.begin() + static_cast<std::ptrdiff_t>(j),
                           new_tokens.end());
    if (!pending.old_run.empty() || !pending.new_run.empty()) out.push_back(std::move(pending));
    return out;
}

// Decides whether a hunk looks like a mishearing. It must have exactly one new token, which rules
// out deletions and fixes that put several words in; an empty old run falls through to the final
// return.
std::optional<std::pair<std::string, std::string>> candidate_of(const Hunk& h) {
    if (h.new_run.size() != 1) return std::nullopt;
    const std::string& to = h.new_run.front();
    if (h.old_run.size() == 1) {
        const std::string& from = h.old_run.front();
        if (ascii_iequal(from, to) || is_stopword(from) || is_stopword(to)) return std::nullopt;
        if (text::length(from) < 2 || text::length(to) < 2) return std::nullopt;
        // With one word on each side half the characters may differ: john and Jon score 0.75 and
        // pass.
        if (text_similarity(from, to) < 0.5f) return std::nullopt;
        return std::pair{from, to};
    }
    // Joining several words is held to a stricter standard: the target needs three characters and
    // a similarity of 0.6, and a single stopword among the old tokens rejects the run.
    if (h.old_run.size() == 2 || h.old_run.size() == 3) {
        if (is_stopword(to) || text::length(to) < 3) return std::nullopt;
        if (std::any_of(h.old_run.begin(), h.old_run.end(),
                        [](const std::string& t) { return is_stopword(t); }))
            return std::nullopt;
        // The similarity is measured without spaces, so that word breaks do not lower the score,
        // but the reported from keeps them because it has to match the text as it was pasted.
        std::string joined, spaced;
        for (const std::string& t : h.old_run) {
            joined += t;
            spaced += (spaced.empty() ? "" : " ") + t;
        }
        if (text_similarity(joined, to) < 0.6f) return std::nullopt;
        return std::pair{spaced, to};
    }
    return std::nullopt;
}

}  // namespace

MinerSamples miner_samples(const std::vector<json::Value>& lines) {
    MinerSamples samples;
    for (const LogRecord& r : log_records(lines)) {
        // Indexing creates the entry on first sight of an id, so a label may come before its
        // dictation line, or have none and leave pasted empty.
        MinerSample& s = samples[r.id];
        if (r.dictation) {
            s.pasted = string_field(*r.line, "pasted").value_or("");
        } else if (string_field(*r.line, "verdict") == "fixed") {
            // Assigned even when the text is missing or not a string: the last "fixed" label
            // decides, and a bad one clears an earlier fix.
            s.corrected = string_field(*r.line, "text");
        }
    }
    return samples;
}

MinerSamples load_miner_samples() { return miner_samples(read_learning_log()); }

std::vector<std::pair<std::string, std::string>> correction_candidates(std::string_view pasted,
                                                                       std::string_view corrected) {
    const Tokens old_tokens = tokenize_words(pasted);
    const Tokens new_tokens = tokenize_words(corrected);
    // The same product as the table size in hunks, checked before anything is allocated there.
    if ((old_tokens.size() + 1) * (new_tokens.size() + 1) > kMaxAlignmentCells) return {};
    std::vector<std::pair<std::string, std::string>> out;
    for (const Hunk& h : hunks(old_tokens, new_tokens)) {
        if (auto c = candidate_of(h)) out.push_back(std::move(*c));
    }
    return out;
}

std::vector<MinedCorrectionPair> mine_correction_pairs(const MinerSamples& samples,
                                                       const std::vector<settings::CorrectionPair>& map) {
    std::map<std::pair<std::string, std::string>, MinedCorrectionPair> tally;
    for (const auto& [id, s] : samples) {
        if (!s.corrected) continue;
        for (auto& [from, to] : correction_candidates(s.pasted, *s.corrected)) {
            // Only the from is compared. A from that is already mapped is left out even if the fix
            // turns it into something other than the map's to.
            const bool known = std::any_of(map.begin(), map.end(), [&](const settings::CorrectionPair& p) {
                return ascii_iequal(p.from, from);
            });
            if (known) continue;
            // The key is lower-cased but the value keeps the first spelling met in id order: John
            // to Jon and then JOHN to jon share one entry, reported as John to Jon with count 2.
            auto key = std::pair{text::to_lower(from), text::to_lower(to)};
            auto it = tally.find(key);
            if (it == tally.end()) it = tally.emplace(std::move(key), MinedCorrectionPair{from, to, 0}).first;
            ++it->second.count;
        }
    }
    // Key order, then a stable sort: pairs equal in count and lower-cased from stay by lower-cased to.
    std::vector<std::pair<std::string, MinedCorrectionPair>> keyed;
    keyed.reserve(tally.size());
    for (auto& [key, pair] : tally) keyed.emplace_back(key.first, std::move(pair));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.count != b.second.count) return a.second.count > b.second.count;
        return a.first < b.first;
    });
    std::vector<MinedCorrectionPair> out;
    for (std::size_t i = 0; i < keyed.size() && i < kMinedListLimit; ++i)
        out.push_back(std::move(keyed[i].second));
    return out;
}

std::vector<MinedCorrectionPair> mine_correction_pairs() {
    const MinerSamples samples = load_miner_samples();
    // With no samples there is nothing to mine, so the settings are not read.
    if (samples.empty()) return {};
    return mine_correction_pairs(samples, settings::settings_snapshot().correctionMap);
}

std::optional<std::string> next_capitalized_term(WordScan& scan) {
    while (!scan.rest.empty()) {
        // The next white-space separated word.
        std::size_t i = 0, start = std::string_view::npos, end = scan.rest.size();
        while (i < scan.rest.size()) {
            // Remembers the byte offset before next moves i past the character, so that word
            // bounds fall between whole characters.
            const std::size_t at = i;
            const bool space = utf8::is_space(utf8::next(scan.rest, i));
            if (space && start != std::string_view::npos) {
                end = at;
                break;
            }
            if (!space && start == std::string_view::npos) start = at;
        }
        if (start == std::string_view::npos) {
            // Only spaces were left. Emptying rest makes further calls return nothing at once.
            scan.rest = {};
            return std::nullopt;
        }
        const std::string_view word = formatting::trim_punctuation(scan.rest.substr(start, end - start));
        // Moved forward before the filters below, so a rejected word is not scanned again. word
        // stays valid, as it views the underlying text and not rest.
        scan.rest = scan.rest.substr(end);
        if (word.empty() || is_stopword(word)) continue;
        // Decoded so that the length counts characters: a single accented capital takes two bytes
        // but is still too short.
        const std::u32string chars = text::to_u32(word);
        if (chars.size() < 2 || !is_upper_case(chars.front())) continue;
        if (std::none_of(chars.begin(), chars.end(), is_lower_case)) continue;
        return std::string(word);
    }
    return std::nullopt;
}

std::vector<std::string> capitalized_terms(std::string_view text) {
    std::vector<std::string> out;
    WordScan scan{text};
    while (auto term = next_capitalized_term(scan)) out.push_back(std::move(*term));
    return out;
}

std::vector<TermSuggestion> mine_dictionary_suggestions(const MinerSamples& samples,
                                                        const std::vector<std::string>& vocabulary) {
    std::map<std::string, std::uint32_t> tally;
    // Only ASCII case is ignored, so a vocabulary entry that differs in the case of an accented
    // letter does not hide the term.
    auto held_in = [](const std::vector<std::string>& list, const std::string& term) {
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& t) { return ascii_iequal(t, term); });
    };
    for (const auto& [id, s] : samples) {
        if (!s.corrected) continue;
        // The comparison is with the pasted text's capitalised terms, not all its words, so a word
        // pasted in lower case and capitalised by the user is still suggested.
        const std::vector<std::string> pasted_terms = capitalized_terms(s.pasted);
        for (const std::string& term : capitalized_terms(*s.corrected)) {
            if (held_in(pasted_terms, term) || held_in(vocabulary, term)) continue;
            // Counted by exact spelling and per occurrence: a term written twice in one fix adds
            // 2, and another capitalisation is a separate term.
            ++tally[term];
        }
    }
    std::vector<TermSuggestion> out;
    out.reserve(tally.size());
    for (const auto& [term, count] : tally) out.push_back({term, count});
    // The tally is in term order already, so a stable sort by count leaves equal counts in byte order.
    std::stable_sort(out.begin(), out.end(),
                     [](const TermSuggestion& a, const TermSuggestion& b) { return a.count > b.count; });
    if (out.size() > kMinedListLimit) out.resize(kMinedListLimit);
    return out;
}

std::vector<TermSuggestion> mine_dictionary_suggestions() {
    const MinerSamples samples = load_miner_samples();
    if (samples.empty()) return {};
    return mine_dictionary_suggestions(samples, settings::settings_snapshot().customVocabulary);
}

json::Value to_value(const std::vector<MinedCorrectionPair>& pairs) {
    json::Value out = json::Value::array();
    for (const auto& p : pairs) {
        json::Value v = json::Value::object();
        v["from"] = p.from;
        v["to"] = p.to;
        v["count"] = p.count;
        out.push_back(std::move(v));
    }
    return out;
}

json::Value to_value(const std::vector<TermSuggestion>& terms) {
    json::Value out = json::Value::array();
    for (const auto& t : terms) {
        json::Value v = json::Value::object();
        v["term"] = t.term;
        v["count"] = t.count;
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace q::learning
