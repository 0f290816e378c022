// whisper.cpp through the calls the app makes: load without a state, make a state, transcribe, read the
// segments, free. The model has random weights, so only the shape of the result can be checked.

#include <whisper.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "support/wav.h"

namespace {

const std::string kData = QUILLOMAT_TEST_DATA;

whisper_context_params cpu_params() {
  whisper_context_params p = whisper_context_default_params();
  p.use_gpu = false;
  return p;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

TEST(WhisperEngine, TranscribesSpeechIntoTimedSegments) {
  const auto wav = q::testing::read_wav(kData + "/speech16k.wav");
  ASSERT_TRUE(wav.has_value()) << "run scripts/test-models first";
  ASSERT_EQ(wav->rate, 16000);
  const std::vector<float> pcm = q::testing::mono_float(*wav);
  ASSERT_GT(pcm.size(), 16000u);

  auto t = std::chrono::steady_clock::now();
  whisper_context* ctx = whisper_init_from_file_with_params_no_state((kData + "/tiny-whisper.bin").c_str(),
                                                                     cpu_params());
  ASSERT_NE(ctx, nullptr);
  whisper_state* state = whisper_init_state(ctx);
  const double load_ms = ms_since(t);
  if (state == nullptr) whisper_free(ctx);
  ASSERT_NE(state, nullptr);

  whisper_full_params wp = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  wp.language = "en";
  wp.n_threads = 4;
  wp.print_progress = false;
  wp.print_realtime = false;
  wp.print_timestamps = false;

  t = std::chrono::steady_clock::now();
  const int rc = whisper_full_with_state(ctx, state, wp, pcm.data(), int(pcm.size()));
  const double run_ms = ms_since(t);
  const int n = whisper_full_n_segments_from_state(state);
  EXPECT_EQ(rc, 0);
  EXPECT_GE(n, 1);
  const std::int64_t audio_cs = std::int64_t(pcm.size()) * 100 / 16000;  // segment times are in 10 ms units
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    const char* text = whisper_full_get_segment_text_from_state(state, i);
    const std::int64_t t0 = whisper_full_get_segment_t0_from_state(state, i);
    const std::int64_t t1 = whisper_full_get_segment_t1_from_state(state, i);
    EXPECT_NE(text, nullptr);
    EXPECT_GE(t0, 0);
    EXPECT_GE(t1, t0);
    // A random model may claim times past the end, but never beyond the 30 s window it decodes.
    EXPECT_LE(t1, std::max<std::int64_t>(audio_cs, 3000));
    std::printf("segment %d [%lld -> %lld] '%s'\n", i, static_cast<long long>(t0), static_cast<long long>(t1),
                text ? text : "(null)");
  }
  std::printf("whisper: load %.1f ms, transcribe %.2f s of audio %.1f ms\n", load_ms, double(pcm.size()) / 16000,
              run_ms);

  whisper_free_state(state);
  whisper_free(ctx);
}

class WhisperBadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("q-whisper-bad-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ifstream in(kData + "/tiny-whisper.bin", std::ios::binary);
    ASSERT_TRUE(in) << "run scripts/test-models first";
    model_.assign(std::istreambuf_iterator<char>(in), {});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The first `bytes` bytes of the good model, as a download cut short leaves it.
  std::string cut(std::size_t bytes) const {
    const auto path = (dir_ / ("cut-" + std::to_string(bytes) + ".bin")).string();
    std::ofstream(path, std::ios::binary).write(model_.data(), std::streamsize(std::min(bytes, model_.size())));
    return path;
  }
  std::filesystem::path dir_;
  std::string model_;
};

TEST_F(WhisperBadFiles, UnreadableModelsGiveNoContext) {
  ASSERT_GT(model_.size(), 4'000'000u);
  const std::string cases[] = {
      (dir_ / "missing.bin").string(),
      cut(0),
      cut(model_.size() / 2),     // inside the weights
      cut(model_.size() - 1000),  // inside the last tensor
      kData + "/speech16k.wav",    // not a model at all
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cpu_params());
    EXPECT_EQ(ctx, nullptr);
    if (ctx) whisper_free(ctx);
  }
}

// Loading is no completeness check. whisper.cpp takes a file that ends before the first tensor for a
// deliberately empty model, and does not notice a missing last byte. The empty model then either transcribes
// nothing while reporting success, or throws a C++ exception out of the C API. So downloaded models must be
// verified (size and hash) before they reach whisper.cpp.
TEST_F(WhisperBadFiles, LoadingAcceptsSomeIncompleteFiles) {
  const auto wav = q::testing::read_wav(kData + "/speech16k.wav");
  ASSERT_TRUE(wav.has_value());
  const std::vector<float> pcm = q::testing::mono_float(*wav);
  whisper_full_params wp = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  wp.n_threads = 4;
  wp.print_progress = false;

  enum class Outcome { kNoSegments, kThrows, kTranscribes };
  struct Case {
    const char* name;
    std::size_t bytes;
    Outcome outcome;
  };
  const Case cases[] = {
      {"cut inside the mel filters", 100, Outcome::kThrows},
      {"cut inside the vocabulary", 64 * 1024, Outcome::kNoSegments},
      {"one byte short", model_.size() - 1, Outcome::kTranscribes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(cut(c.bytes).c_str(), cpu_params());
    ASSERT_NE(ctx, nullptr);
    whisper_state* state = whisper_init_state(ctx);
    ASSERT_NE(state, nullptr);
    if (c.outcome == Outcome::kThrows) {
      EXPECT_ANY_THROW(whisper_full_with_state(ctx, state, wp, pcm.data(), int(pcm.size())));
    } else {
      EXPECT_EQ(whisper_full_with_state(ctx, state, wp, pcm.data(), int(pcm.size())), 0);
      const int n = whisper_full_n_segments_from_state(state);
      if (c.outcome == Outcome::kNoSegments) EXPECT_EQ(n, 0);
      else EXPECT_GE(n, 1);
    }
    whisper_free_state(state);
    whisper_free(ctx);
  }
}

}  // namespace
