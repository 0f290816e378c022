// The evaluation of mined correction pairs against the labelled samples: what the review and every learning
// pass pay. Fifty candidate pairs over 500 and over 5,000 samples of about 25 words each, a fifth of them
// fixed with one of the pairs, a few of the rest marked correct while holding a pair's from.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "learning/eval/evaluation.h"

namespace {

using q::learning::MinedCorrectionPair;
using q::learning::TextEvalPair;

constexpr int kPairs = 50;

std::vector<MinedCorrectionPair> candidate_pairs() {
    std::vector<MinedCorrectionPair> pairs;
    for (int k = 0; k < kPairs; ++k)
        pairs.push_back({"mishear" + std::to_string(k), "Target" + std::to_string(k),
                         static_cast<std::uint32_t>(k % 7 + 1)});
    return pairs;
}

std::vector<TextEvalPair> labelled_samples(std::size_t count) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> word(0, 299), pair(0, kPairs - 1), percent(0, 99), length(15, 35);
    std::vector<TextEvalPair> set;
    set.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string pasted, expected;
        const int words = length(rng);
        const int where = percent(rng) % words;
        const int kind = percent(rng);  // < 20: fixed with a pair; < 23: correct but holding a from
        const int k = pair(rng);
        for (int w = 0; w < words; ++w) {
            std::string p = "word" + std::to_string(word(rng)), e = p;
            if (w == where && kind < 20) {
                p = "mishear" + std::to_string(k);
                e = "Target" + std::to_string(k);
            } else if (w == where && kind < 23) {
                p = e = "mishear" + std::to_string(k);
            }
            pasted += (w ? " " : "") + p;
            expected += (w ? " " : "") + e;
        }
        if (percent(rng) < 50) expected += ".";
        set.push_back({pasted + " ", expected});
    }
    return set;
}

void BM_EvaluatePairs(benchmark::State& state) {
    const auto pairs = candidate_pairs();
    const auto set = labelled_samples(static_cast<std::size_t>(state.range(0)));
    std::size_t kept = 0;
    for (auto _ : state) {
        auto result = q::learning::evaluate_pairs(pairs, set);
        kept = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_EvaluatePairs)->Arg(500)->Arg(5000)->ArgName("samples")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
