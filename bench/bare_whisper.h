#pragma once
// whisper.cpp called directly on the model the program loads, with the parameters our recognition passes: the
// baseline the recognition benchmarks compare our own path against.
#include <whisper.h>

#include "dictation/engine.h"
#include "dictation/recognition.h"

namespace q::bench {

struct BareWhisper {
    dictation::SpeechContext ctx;
    whisper_state* st = nullptr;
    whisper_full_params p{};

    bool open() {
        auto loaded = dictation::load_whisper_model();
        if (!loaded) return false;
        ctx = *loaded;
        st = whisper_init_state(ctx.get());
        p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.greedy.best_of = 1;
        p.language = "en";
        p.no_context = true;
        p.print_special = p.print_progress = p.print_realtime = false;
        p.n_threads = static_cast<int>(dictation::whisper_thread_count());
        return st != nullptr;
    }
    ~BareWhisper() {
        if (st) whisper_free_state(st);
    }
    // One recognition of 16 kHz samples; whisper_full_with_state's result (0 is success).
    int run(const std::vector<float>& samples) {
        return whisper_full_with_state(ctx.get(), st, p, samples.data(), static_cast<int>(samples.size()));
    }
};

}  // namespace q::bench
