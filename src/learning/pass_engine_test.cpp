// The vocabulary trial on the real speech engine with the generated model: its words are junk, so these tests
// check that recognition ran on the stored clips and what the trial kept follows its rules, never the words.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dictation/engine.h"
#include "dictation/recognition.h"
#include "learning/pass.h"
#include "learning/store.h"
#include "settings/store.h"
#include "support/wav.h"

namespace q::learning {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string data(const char* name) {
    return std::string(QUILLOMAT_TEST_DATA) + "/" + name;
}

class PassEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-pass-engine-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", (root_ / "res").c_str(), 1);
        ::setenv("QUILLOMAT_WHISPER_MODEL", "tiny", 1);
        const fs::path models = root_ / "data" / "com.quillomat.app" / "models";
        fs::create_directories(models);
        fs::create_symlink(data("tiny-whisper.bin"), models / "ggml-tiny.en.bin");
        settings::reset_store_for_tests();
        settings::load_settings();
        dictation::reset_engine_for_tests();
        // As start-up does when a model is ready; the trial then loads the engine on its first recognition.
        dictation::note_model_path(dictation::resolve_model_path("ggml-tiny.en.bin"));
        auto wav = testing::read_wav(data("speech16k.wav"));
        ASSERT_TRUE(wav);
        ASSERT_EQ(wav->rate, 16000);
        speech_ = testing::mono_float(*wav);
    }
    void TearDown() override {
        dictation::reset_engine_for_tests();
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }
    // Clips of the generated speech, each with a reference that holds the term.
    std::vector<AudioEvalItem> clips(int n) {
        std::vector<AudioEvalItem> out;
        const fs::path audio = root_ / "clips";
        for (int i = 0; i < n; ++i) {
            const fs::path p = audio / (std::to_string(1700000000000 + i) + ".wav");
            fs::create_directories(audio);
            EXPECT_TRUE(write_clip(p, speech_));
            out.push_back({p, "please deploy Kubernetes today"});
        }
        return out;
    }

    fs::path root_;
    std::vector<float> speech_;
};

TEST_F(PassEngine, TheTrialRecognisesEveryMatchedClipWithAndWithoutTheTerm) {
    const auto outcome = run_vocabulary_trials({{"Kubernetes", 3}, {"Absent", 2}}, clips(3), {"Quillomat"},
                                               engine_recogniser());
    EXPECT_EQ(outcome.recognitions, 6u) << "three baselines and three trials";
    ASSERT_EQ(outcome.tried.size(), 1u) << "a term no reference holds is not tried";
    const TermTrial& t = outcome.tried[0];
    EXPECT_EQ(t.trials, 3u) << "every recognition succeeded";
    EXPECT_LE(t.fixes + t.breaks, t.trials);
    const bool qualifies = t.fixes >= 1 && t.breaks == 0;
    EXPECT_EQ(outcome.kept.size(), qualifies ? 1u : 0u);
}

// While the trial runs, a dictation asks for the engine between two clips and must get it then, not at the
// end of the trial.
TEST_F(PassEngine, ADictationDuringTheTrialWaitsForOneClipAtMost) {
    std::mutex mu;
    std::condition_variable cv;
    bool dictated = false;
    std::atomic<int> calls = 0;
    std::thread dictation;
    bool dictation_got_the_engine_in_time = false;

    const ClipRecogniser real = engine_recogniser();
    const ClipRecogniser watched = [&](std::span<const float> s, const std::optional<std::string>& prompt) {
        auto text = real(s, prompt);
        if (++calls == 1) {
            dictation = std::thread([&] {
                (void)dictation::transcribe_buffer(speech_, std::nullopt);
                std::lock_guard lock(mu);
                dictated = true;
                cv.notify_all();
            });
            std::unique_lock lock(mu);
            dictation_got_the_engine_in_time = cv.wait_for(lock, 60s, [&] { return dictated; });
        }
        return text;
    };
    (void)run_vocabulary_trials({{"Kubernetes", 1}}, clips(3), {}, watched);
    if (dictation.joinable()) dictation.join();
    EXPECT_EQ(calls.load(), 6);
    EXPECT_TRUE(dictation_got_the_engine_in_time);
}

}  // namespace
}  // namespace q::learning
