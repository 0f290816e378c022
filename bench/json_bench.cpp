// Reading JSON: the largest settings.json the tests write (every list at the bound a page call may fill it to,
// as the dispatcher's test stores it) read back as at start-up, and command arguments of about 1 MB, read as the
// page bridge reads them: one long text, and a correction map of short texts.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "settings/settings_file.h"

namespace {

using namespace q;

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

const std::string& largest_settings() {
    static const std::string text = [] {
        settings::Settings s = settings::default_settings();
        for (int i = 0; i < 35; ++i) s.language = s.language.value_or("") + "é";
        s.customVocabulary.assign(2000, std::string(100, 'a'));
        for (int i = 0; i < 2000; ++i)
            s.correctionMap.push_back({std::string(490, 'a') + std::to_string(i), std::string(500, 'a')});
        s.appModeRules.assign(500, settings::AppRule{std::string(255, 'a'), std::string(64, 'a')});
        return settings::write_settings_json(s).value();
    }();
    return text;
}

// Dictated prose with accents, quotes and line breaks, as a restyle or a label sends it.
const std::string& argument_text() {
    static const std::string text =
        "{\"raw\":\"" +
        repeat("Déjà vu: the \\\"quick\\\" brown fox — naïve café — jumps over the lazy dog.\\n", 1 << 20) +
        "\",\"activity\":\"email\"}";
    return text;
}

const std::string& argument_pairs() {
    static const std::string text = [] {
        std::string out = "{\"pairs\":[";
        for (int i = 0; out.size() < (1u << 20); ++i) {
            if (i > 0) out += ',';
            out += json::write_compact(json::Value{{"from", "recieve " + std::to_string(i)},
                                                   {"to", "receive " + std::to_string(i)},
                                                   {"enabled", true}});
        }
        return out + "]}";
    }();
    return text;
}

void BM_ReadLargestSettings(benchmark::State& state) {
    const std::string& text = largest_settings();
    for (auto _ : state) {
        auto s = settings::parse_settings(text);
        if (!s) state.SkipWithError(s.error().c_str());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadLargestSettings)->Unit(benchmark::kMicrosecond);

void read_argument(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto v = json::parse_strict(text);
        if (!v) state.SkipWithError(v.error().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
void BM_ReadArgumentText(benchmark::State& state) { read_argument(state, argument_text()); }
void BM_ReadArgumentPairs(benchmark::State& state) { read_argument(state, argument_pairs()); }
BENCHMARK(BM_ReadArgumentText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadArgumentPairs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
