// Reading JSON: the largest settings.json the tests write (every list at the bound a page call may fill it to,
// as the dispatcher's test stores it) read back as at start-up, and command arguments of about 1 MB, read as the
// page bridge reads them: one long text, and a correction map of short texts; and a whole page call whose 1 MB
// text is over its command's bound, from its arrival at the bridge to its refusal back on the main loop.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "settings/settings_file.h"
#include "shell/bridge.h"
#include "shell/command_table.h"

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

// The main loop as far as the bridge sees it: what is posted runs on the benchmark's thread.
struct MainLoop {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> tasks;

    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(fn));
        }
        posted.notify_one();
    }
    template <typename Done>
    void run_until(Done done) {
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex);
                posted.wait(lock, [&] { return !tasks.empty(); });
                fn = std::move(tasks.front());
                tasks.pop_front();
            }
            fn();
        }
    }
};

struct Refusal final : platform::Reply {
    std::optional<std::string>& answer;
    explicit Refusal(std::optional<std::string>& a) : answer(a) {}
    void resolve(const std::string& json) override { answer = "resolved " + json; }
    void reject(const std::string& message) override { answer = message; }
};

// The page's restyle of a 1 MB dictation (ten times what a restyle takes): the name checked, the arguments
// read, the call handed to the window's line of workers, refused there by the command's bound, and the answer
// posted back. The arguments are the text BM_ReadArgumentText reads, so the two figures differ by what the
// call costs beside that one reading.
void BM_RefuseOversizedArgument(benchmark::State& state) {
    static const bool registered = [] {
        shell::register_table(shell::command_table({}));
        return true;
    }();
    (void)registered;
    MainLoop loop;
    shell::BridgeHost host;
    host.post = [&loop](std::function<void()> fn) { loop.post(std::move(fn)); };
    host.windows = {"main", "manager"};
    shell::Bridge bridge(std::move(host));
    const std::string& text = argument_text();
    for (auto _ : state) {
        state.PauseTiming();
        std::string args = text;
        std::optional<std::string> answer;
        state.ResumeTiming();
        bridge.handle_call({"manager", "reformat_text", std::move(args), std::make_unique<Refusal>(answer)});
        loop.run_until([&] { return answer.has_value(); });
        if (!answer->starts_with("invalid args `raw` for command `reformat_text`: too long")) {
            state.SkipWithError(answer->c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_RefuseOversizedArgument)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
