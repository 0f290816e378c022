// The vocabulary trial on the real speech engine with the generated model: its words are junk, so these tests
// check that recognition ran on the stored clips and what the trial kept follows its rules, never the words.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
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

// A dictation that asks for the engine while the trial runs waits for the clip under way at most: the trial
// holds the engine for one recognition at a time and lets a waiting recognition go first.
TEST_F(PassEngine, ADictationDuringTheTrialWaitsForOneClipAtMost) {
    std::atomic<int> done = 0;
    const ClipRecogniser real = engine_recogniser();
    const ClipRecogniser counted = [&](std::span<const float> s, const std::optional<std::string>& prompt) {
        auto text = real(s, prompt);
        ++done;
        return text;
    };
    std::thread trial([&] { (void)run_vocabulary_trials({{"Kubernetes", 1}}, clips(4), {}, counted); });
    for (int round = 0; round < 3; ++round) {
        // Ask while the trial is between its first and last recognitions.
        const int asked = round * 2 + 1;
        while (done.load() < asked) std::this_thread::sleep_for(1ms);
        const int before = done.load();
        auto text = dictation::transcribe_buffer(speech_, std::nullopt);
        EXPECT_TRUE(text) << text.error();
        EXPECT_LE(done.load() - before, 1) << "round " << round;
    }
    trial.join();
    EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace q::learning
