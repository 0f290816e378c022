// The rule-based light formatting and the correction map sit on the path from key release to paste.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "formatting/corrections.h"
#include "formatting/format.h"

namespace {

// About a hundred words as a recogniser writes them: hesitations, a restart, a time, a date, money, a percentage.
constexpr std::string_view kDictation100 =
    "um so i think i think we should meet with the the design team at ten thirty a.m. on may fifth to go over "
    "the budget uh which is currently around two thousand five hundred dollars and we are about fifty percent "
    "through it , which is fine. no actually we also need to check with with Priya about the the launch plan "
    "and the new onboarding flow , and make sure that everyone has read the report before the meeting so that "
    "we can spend the time on decisions rather than on updates. please send me your notes by friday at five "
    "pm so i can put the agenda together.";

// Joins the copies with single spaces, so 10 copies hold 9 separators and zero copies give an
// empty string.
std::string dictation_of(std::size_t copies) {
    std::string text;
    for (std::size_t k = 0; k < copies; ++k) {
        // Without the space, "together." and the next copy's "um" would fuse into one word.
        if (k > 0) text += ' ';
        text += kDictation100;
    }
    return text;
}

// The text is built before the timed loop, so only formatting is measured; DoNotOptimize keeps the
// unused result from being optimised away.
void BM_FormatLight(benchmark::State& state) {
    const std::string text = dictation_of(static_cast<std::size_t>(state.range(0)));
    const q::formatting::PolishMode light{q::formatting::PolishKind::light, ""};
    for (auto _ : state) benchmark::DoNotOptimize(q::formatting::format_dictation(text, light));
    // Every iteration formats the whole text, so iterations times its size gives the bytes behind
    // the reported throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FormatLight)->Arg(1)->Arg(10)->ArgName("hundreds_of_words")->Unit(benchmark::kMicrosecond);

void BM_CorrectionPairs200(benchmark::State& state) {
    std::vector<q::settings::CorrectionPair> pairs;
    // These 198 words never occur in the dictation, so they cost a search without a replacement;
    // the number keeps each one distinct.
    for (int k = 0; k < 198; ++k) pairs.push_back({.from = "zorblat" + std::to_string(k), .to = "Zorblat"});
    pairs.push_back({.from = "priya", .to = "Priya"});
    // Brings the map to 200 pairs; this phrase stands in the text once per copy.
    pairs.push_back({.from = "onboarding flow", .to = "onboarding-flow"});
    const std::string text = dictation_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(q::formatting::apply_correction_pairs(text, pairs));
}
BENCHMARK(BM_CorrectionPairs200)->Arg(1)->Arg(10)->ArgName("hundreds_of_words")->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
