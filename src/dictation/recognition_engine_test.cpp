// Recognition through the real whisper.cpp on the generated random-weight model. Its words are junk, so these
// tests check loading, the run and its failures; with QUILLOMAT_TEST_REAL_WHISPER naming a real ggml-tiny.en.bin
// they also check the words.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "dictation/capture.h"
#include "dictation/engine.h"
#include "dictation/recognition.h"
#include "dictation/test_wav.h"
#include "models/catalog.h"
#include "models/downloads.h"
#include "models/model_check.h"
#include "settings/store.h"

namespace q::dictation {
namespace {

namespace fs = std::filesystem;
using testing::read_wav;

// Lines can arrive from the warm-up and worker threads while a test is reading, so both methods
// take the mutex. The view passed to line() is copied into a string, because nothing here keeps
// its characters alive after the call.
struct LogCapture : log::Sink {
    std::mutex mu;
    std::vector<std::string> lines;
    void line(bool, std::string_view text) override {
        std::lock_guard lock(mu);
        lines.emplace_back(text);
    }
    bool has_prefix(std::string_view prefix) {
        std::lock_guard lock(mu);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
};

// Polls every 5 ms. The condition is tried before the clock is read, so one that already holds
// succeeds even with a limit of zero, and a slow condition can overrun the limit by its own
// duration. The steady clock keeps changes to the system time out of the wait.
template <typename F>
bool wait_until(F condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string data(const char* name) { return std::string(QUILLOMAT_TEST_DATA) + "/" + name; }

// A variable set to nothing counts as unset, so the suite falls back to the generated model. The
// pointer belongs to the environment and is not to be freed.
const char* real_model() {
    const char* p = ::getenv("QUILLOMAT_TEST_REAL_WHISPER");
    return p && *p ? p : nullptr;
}

// The model sits in the data folder as ggml-tiny.en.bin, which is what QUILLOMAT_WHISPER_MODEL=tiny asks for.
class RecognitionEngine : public ::testing::Test {
protected:
    // Runs once for the whole suite, so its tests share one data folder and whatever engine state
    // the previous test left. The variables are set before the settings are reset and loaded, so
    // that the load already sees the new folder.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/q-whisper-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = new fs::path(pattern);
        ::setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", (*root_ / "res").c_str(), 1);
        ::setenv("QUILLOMAT_WHISPER_MODEL", "tiny", 1);
        const fs::path models = *root_ / "data" / "com.quillomat.app" / "models";
        fs::create_directories(models);
        // A link avoids copying a real model. The name matters as well: a file ending in .en.bin
        // is run as English without translation, whatever the language variables say.
        fs::create_symlink(real_model() ? fs::path(real_model()) : fs::path(data("tiny-whisper.bin")),
                           models / "ggml-tiny.en.bin");
        settings::reset_store_for_tests();
        settings::load_settings();
    }
    static void TearDownTestSuite() {
        settings::reset_store_for_tests();
        // remove_all deletes the link itself and does not follow it, so a real model named by the
        // environment survives the clean-up.
        fs::remove_all(*root_);
        delete root_;
    }
    // The sink is a member of the fixture, which is destroyed after each test. TearDown has to
    // detach it, or a later log line would be written to a dead object.
    void SetUp() override { log::set_sink(&log_); }
    void TearDown() override { log::set_sink(nullptr); }

    static inline fs::path* root_ = nullptr;
    LogCapture log_;
};

// An earlier test may have loaded the model, so the engine is reset first. The test then waits for
// the log line that ends the warm-up instead of assuming that load_engine has finished when it
// returns.
TEST_F(RecognitionEngine, LoadsOnceAndWarmsWithSilence) {
    reset_engine_for_tests();
    load_engine();
    ASSERT_TRUE(wait_until([this] { return log_.has_prefix("[quillomat] whisper warmed (with decode) in "); },
                           std::chrono::seconds(120)));
    EXPECT_TRUE(speech_engine_loaded());
    EXPECT_FALSE(log_.has_prefix("[quillomat] failed to warm whisper"));
    auto first = load_whisper_model();
    auto second = load_whisper_model();
    ASSERT_TRUE(first && second);
    // Equal pointers while both results are alive mean that the second call got the model already
    // in memory and not a second copy.
    EXPECT_EQ(first->get(), second->get());
}

// Warm-up and dictation start side by side on a freshly reset engine, so either may be the first
// to need the model. Both orders must end with a recognised text and a single loaded model.
TEST_F(RecognitionEngine, ADictationBeforeWarmUpLoadsTheModelItself) {
    reset_engine_for_tests();
    note_model_path(resolve_model_path("ggml-tiny.en.bin"));
    auto wav = read_wav(data("speech16k.wav"));
    ASSERT_TRUE(wav);
    std::thread warm(warm_whisper);
    auto text = prepare_and_transcribe(wav->interleaved, wav->rate);
    // Joined before the first check that could leave the test, since destroying a thread that is
    // still joinable ends the whole process.
    warm.join();
    EXPECT_TRUE(text) << text.error();
    EXPECT_TRUE(speech_engine_loaded());
    auto a = load_whisper_model();
    auto b = load_whisper_model();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
}

TEST_F(RecognitionEngine, RecognisesTheSpeechAtAnyInputRate) {
    note_model_path(resolve_model_path("ggml-tiny.en.bin"));
    auto speech16 = read_wav(data("speech16k.wav"));
    auto speech48 = read_wav(data("speech48k-stereo.wav"));
    ASSERT_TRUE(speech16 && speech48);
    ASSERT_EQ(speech16->channels, 1);
    ASSERT_EQ(speech48->channels, 2);
    ASSERT_EQ(speech48->rate, 48000u);

    // The stereo file goes through the same mixing as a two-channel microphone.
    CaptureBuffer stereo;
    capture_frames(stereo, speech48->interleaved, 2);

    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint32_t rate;
    };
    const std::vector<Case> cases = {
        {"16 kHz mono", speech16->interleaved, 16000},
        {"48 kHz stereo", stereo.samples, 48000},
        {"44.1 kHz", resample_linear(speech16->interleaved, 16000, 44100), 44100},
        {"8 kHz", resample_linear(speech16->interleaved, 16000, 8000), 8000},
    };
    for (const Case& c : cases) {
        auto text = prepare_and_transcribe(c.samples, c.rate);
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(text::trim(*text), *text) << c.name;
        // The generated model's words mean nothing, so only success and trimming are checked for
        // it. The text is lowered first because the model chooses its own capitals.
        if (real_model()) {
            EXPECT_NE(text::ascii_lower(*text).find("hello world"), std::string::npos) << *text;
        }
    }

    // transcribe expects 16 kHz mono and does no preparation. The one-channel check above is what
    // allows the interleaved samples to be passed straight in. The random model may give no
    // segments at all, in which case the loop checks nothing.
    auto segments = transcribe(speech16->interleaved, std::nullopt);
    ASSERT_TRUE(segments) << segments.error();
    for (const SpeechSegment& s : *segments) {
        EXPECT_FALSE(s.text.empty());
        EXPECT_EQ(text::trim(s.text), s.text);
        EXPECT_GE(s.start, 0.0f);
        EXPECT_LE(s.start, s.end);
    }
}

// One sample at 48 kHz becomes 1 * 16000 / 48000 = 0.33 samples, which rounds to none. The timed
// route must hand back the same message from its worker thread and not turn it into a timeout.
TEST_F(RecognitionEngine, TooShortForOneSampleAtSixteenKilohertzIsEmpty) {
    note_model_path(resolve_model_path("ggml-tiny.en.bin"));
    const std::vector<float> one = {0.5f};
    auto text = prepare_and_transcribe(one, 48000);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Input sample buffer was empty.");
    auto timed = transcribe_within(one, 48000, std::chrono::seconds(60));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error(), "Input sample buffer was empty.");
}

TEST_F(RecognitionEngine, ATimedOutRunIsStoppedAndTheNextRecognitionCompletes) {
    note_model_path(resolve_model_path("ggml-tiny.en.bin"));
    auto speech = read_wav(data("speech16k.wav"));
    ASSERT_TRUE(speech);
    // One short recognition gives the time of one 30-second window on this machine (and loads the model).
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(transcribe_within(speech->interleaved, 16000, std::chrono::seconds(300)));
    const auto one_window = std::chrono::steady_clock::now() - t0;

    // Ten minutes of speech: twenty windows, so an unstopped run would hold the lock for many times the
    // deadline below.
    std::vector<float> long_run;
    // Ten minutes at 16 kHz are 9,600,000 samples, or twenty windows of 480,000. Whole copies are
    // appended, so the result may run over by part of one. An empty clip, which would keep this
    // loop going for ever, has already failed the recognition above.
    while (long_run.size() < 10u * 60u * 16000u)
        long_run.insert(long_run.end(), speech->interleaved.begin(), speech->interleaved.end());

    auto timed_out = transcribe_within(long_run, 16000, std::chrono::milliseconds(200));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "transcription timed out");

    // Generous against a machine that got busier after the first measurement, still far below twenty windows.
    const auto deadline = std::chrono::duration_cast<std::chrono::seconds>(8 * one_window) + std::chrono::seconds(5);
    EXPECT_TRUE(wait_until(
        [] {
            // Trying instead of waiting keeps the poll within its deadline. The lock is given back
            // when the lambda returns, so the recognition that follows can take it.
            std::unique_lock lock(recognition_lock(), std::try_to_lock);
            return lock.owns_lock();
        },
        deadline))
        << "the timed-out run still holds the recognition lock";
    auto next = transcribe_within(speech->interleaved, 16000, std::chrono::seconds(300));
    EXPECT_TRUE(next) << next.error();
}

TEST_F(RecognitionEngine, ARunThatTimedOutWhileWaitingForTheLockNeverStarts) {
    note_model_path(resolve_model_path("ggml-tiny.en.bin"));
    auto speech = read_wav(data("speech16k.wav"));
    ASSERT_TRUE(speech);
    std::atomic<bool> stop{false};
    {
        // Holding the lock here means the worker cannot begin, so the 50 ms must run out whatever
        // the speed of the machine. The block ends before the later recognitions because they need
        // the lock themselves.
        std::lock_guard busy(recognition_lock());  // another recognition is running
        auto timed_out = transcribe_within(speech->interleaved, 16000, std::chrono::milliseconds(50));
        ASSERT_FALSE(timed_out);
        EXPECT_EQ(timed_out.error(), "transcription timed out");
        stop.store(true);
    }
    // A run whose stop flag is already up gives up at once instead of recognising.
    auto stopped = transcribe_buffer(speech->interleaved, std::nullopt, &stop);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "transcription timed out");
    // The abandoned worker may get the lock once the block above has ended. This run has to
    // succeed all the same.
    auto next = transcribe_within(speech->interleaved, 16000, std::chrono::seconds(300));
    EXPECT_TRUE(next) << next.error();
}

// Damaged copies of the generated model under the name the catalog gives it. Each test has its own data and
// resource folders; the catalog's entry describes the generated model byte for byte.
class DamagedModel : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-whisper-damaged-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", (root_ / "res").c_str(), 1);
        std::ifstream in(data("tiny-whisper.bin"), std::ios::binary);
        model_.assign(std::istreambuf_iterator<char>(in), {});
        // A file that could not be opened gives an empty string. The damaged copies need more than
        // 100 bytes to cut and a middle byte to flip.
        ASSERT_GT(model_.size(), 1000u);
        std::array<unsigned char, 32> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(model_.data()), model_.size());
        fs::create_directories(root_ / "res" / "catalog");
        // The temporary stream is closed at the end of this statement, so the catalog is complete
        // on disk before the resets below. Size and hash come from the undamaged bytes, which
        // makes every altered copy a mismatch.
        std::ofstream(root_ / "res" / "catalog" / "models.json")
            << R"({"catalogVersion":1,"models":[{"id":"whisper-tiny-en","kind":"whisper","tier":"t",)"
            << R"("displayName":"Tiny test voice","fileName":"ggml-tiny.en.bin","url":"u","sizeBytes":)"
            << model_.size() << R"(,"sha256":")" << models::hex_digest(digest) << R"(","minRamBytes":1}]})";
        models::reset_catalog_for_tests();
        settings::reset_store_for_tests();
        settings::load_settings();
        reset_engine_for_tests();
        log::set_sink(&log_);
    }
    // The sink goes first, so nothing logged during the resets reaches this fixture. The engine is
    // reset before its model file is deleted.
    void TearDown() override {
        log::set_sink(nullptr);
        reset_engine_for_tests();
        models::reset_catalog_for_tests();
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }
    // The model as `bytes` at the catalog's file name in the data folder, noted as the model to load.
    fs::path install(const std::string& bytes, const char* name = "ggml-tiny.en.bin") {
        const fs::path p = root_ / "data" / "com.quillomat.app" / "models" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        note_model_path(p);
        return p;
    }
    // Counts lines that contain the text, not occurrences of it, so tests can demand exactly one
    // report.
    std::size_t lines_with(std::string_view part) {
        std::lock_guard lock(log_.mu);
        return static_cast<std::size_t>(std::count_if(log_.lines.begin(), log_.lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }

    fs::path root_;
    std::string model_;
    LogCapture log_;
};

TEST_F(DamagedModel, ACatalogModelThatIsNotTheCatalogsFileNeverReachesWhisper) {
    auto speech = read_wav(data("speech16k.wav"));
    ASSERT_TRUE(speech);
    std::string flipped = model_;
    // Changing one bit leaves the size as it was, so the size check passes and only the hash can
    // reveal the damage.
    flipped[model_.size() / 2] ^= 0x10;  // inside the weights: whisper.cpp would load it
    const std::string sentence =
        "The speech model \"Tiny test voice\" is damaged or incomplete and needs replacing: download it again.";
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"cut to 100 bytes", model_.substr(0, 100), "it is 100 bytes long"},
        {"cut to half", model_.substr(0, model_.size() / 2),
         "it is " + std::to_string(model_.size() / 2) + " bytes long, the catalog's file " +
             std::to_string(model_.size()) + " bytes"},
        {"one flipped byte", flipped, "its SHA-256 differs from the catalog's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset engine, so the verdict on the previous file is not carried
        // over. The counter lives for one pass of the loop, which is why the reaction is
        // registered anew each time.
        reset_engine_for_tests();
        int reactions = 0;
        set_model_problem_reaction([&reactions] { ++reactions; });
        const fs::path file = install(c.bytes);
        log_.lines.clear();
        warm_whisper();
        EXPECT_FALSE(speech_engine_loaded());
        EXPECT_EQ(lines_with("[quillomat] speech model " + file.string() + " cannot be used: " + c.reason), 1u);
        EXPECT_EQ(lines_with("whisper.cpp"), 0u) << "whisper.cpp read the file";
        EXPECT_EQ(log_.lines.size(), 1u);
        EXPECT_EQ(reactions, 1);
        ASSERT_TRUE(models::model_problem());
        EXPECT_EQ(models::model_problem()->id, "whisper-tiny-en");

        // A dictation is told why, every time, without another line in the log.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto heard = transcribe_within(speech->interleaved, speech->rate, std::chrono::seconds(60));
            ASSERT_FALSE(heard);
            EXPECT_EQ(heard.error(), sentence);
        }
        // Warm-up reported the problem once. The two dictations return the sentence without adding
        // a log line or a reaction.
        EXPECT_EQ(log_.lines.size(), 1u);
        EXPECT_EQ(reactions, 1);
    }

    // The download that replaces it is taken at the next dictation, and the problem is gone.
    install(model_);
    auto heard = transcribe_within(speech->interleaved, speech->rate, std::chrono::seconds(300));
    EXPECT_TRUE(heard) << heard.error();
    EXPECT_EQ(models::model_problem(), std::nullopt);
}

// A file the catalog does not describe cannot be checked; cut to 100 bytes, whisper.cpp loads it and then throws
// out of its decoder. The warm-up and every dictation keep that inside.
TEST_F(DamagedModel, WhatWhisperThrowsOnAFileOutsideTheCatalogStaysInside) {
    auto speech = read_wav(data("speech16k.wav"));
    ASSERT_TRUE(speech);
    int reactions = 0;
    set_model_problem_reaction([&reactions] { ++reactions; });
    // The name is absent from the test catalog, so there is no size or hash to compare and the
    // damage shows only when whisper.cpp runs the file.
    const fs::path file = install(model_.substr(0, 100), "ggml-custom.bin");
    warm_whisper();
    EXPECT_FALSE(speech_engine_loaded());
    // The expected text stops at the colon, because what follows is the exception's own wording.
    EXPECT_EQ(lines_with("[quillomat] speech model " + file.string() + " cannot be used: whisper.cpp failed running it: "),
              1u);
    EXPECT_EQ(reactions, 1);
    const std::string sentence = "The speech model file ggml-custom.bin cannot be used and needs replacing.";
    auto heard = transcribe_within(speech->interleaved, speech->rate, std::chrono::seconds(60));
    ASSERT_FALSE(heard);
    EXPECT_EQ(heard.error(), sentence);

    // A dictation that comes first meets the throw itself.
    reset_engine_for_tests();
    set_model_problem_reaction([&reactions] { ++reactions; });
    install(model_.substr(0, 100), "ggml-custom.bin");
    heard = transcribe_within(speech->interleaved, speech->rate, std::chrono::seconds(60));
    ASSERT_FALSE(heard);
    EXPECT_EQ(heard.error(), sentence);
    // One reaction came from the warm-up and one from the dictation after the reset. The dictation
    // in between added none, as the file was already known to be unusable.
    EXPECT_EQ(reactions, 2);
}

}  // namespace
}  // namespace q::dictation
