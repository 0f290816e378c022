/*
 * Checks the learning store through real files in a temporary data folder. The fixture points the
 * settings at that folder and captures error lines; tests set the switches, call log_dictation,
 * then read back the log and count the clips. The line format and sample conversion are pure
 * functions and are tested without the fixture. Failure cases block the clip folder or remove the
 * data folder and look at what was logged and reported.
 */
#include "learning/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "settings/store.h"
#include "support/log_capture.h"

namespace q::learning {
namespace {

namespace fs = std::filesystem;

// Gives each test its own data folder, settings and error capture. The environment variable must
// be set before the settings are loaded, since they are to come from the scratch folder.
class LearningStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/q-learning-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        settings::reset_store_for_tests();
        settings::load_settings();
        log::set_sink(&logs_);
    }
    void TearDown() override {
        // The sink is a member of the fixture, so the log must let go of it before the fixture is
        // destroyed.
        log::set_sink(nullptr);
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }
    // Touches only these two settings, so a test can set personalizedFormatter first and keep it.
    // A failed ASSERT here leaves this helper, not the calling test.
    void switches(bool learning, bool history) {
        ASSERT_TRUE(settings::update_settings([&](settings::Settings& s) {
            s.learningEnabled = learning;
            s.historyEnabled = history;
        }));
    }
    fs::path dir() const { return root_ / "com.quillomat.app" / "learning"; }
    // A log that does not exist reads as no lines. A line that is not strict JSON fails the test
    // and is left out.
    std::vector<json::Value> lines() const {
        std::vector<json::Value> out;
        std::ifstream in(dir() / "log.jsonl");
        for (std::string l; std::getline(in, l);) {
            auto v = json::parse_strict(l);
            EXPECT_TRUE(v) << l;
            if (v) out.push_back(*v);
        }
        return out;
    }
    std::size_t clips() const {
        std::error_code err;
        // The folder is created only when a clip is written, so its absence means zero clips.
        if (!fs::exists(dir() / "audio", err)) return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir() / "audio"), fs::directory_iterator()));
    }
    // The defaults make one second of audio, 48000 samples at 48 kHz, in step with seconds = 1.0.
    // The pasted text has a trailing space, which tells it apart from the formatted text.
    static DictationEntry entry(std::vector<float> samples = std::vector<float>(48'000, 0.25f),
                                std::uint32_t rate = 48'000) {
        return DictationEntry{
            "code", "hello wrold", "Hello world.", "Hello world. ", 1.0f, std::move(samples), rate};
    }

    fs::path root_;
    q::testing::ErrorLog logs_;
};

TEST_F(LearningStore, TheSwitchesDecideWhatIsWritten) {
    struct Case {
        bool learning, history;
        std::size_t lines, clips;
    };
    // Either switch is enough for a line, but only learning brings a clip.
    for (const Case c : {Case{false, true, 1, 0}, Case{false, false, 0, 0}, Case{true, false, 1, 1},
                         Case{true, true, 1, 1}}) {
        // Each case starts without a log or clips; log_dictation creates the folder again.
        fs::remove_all(dir());
        switches(c.learning, c.history);
        log_dictation(entry());
        const auto got = lines();
        ASSERT_EQ(got.size(), c.lines) << c.learning << c.history;
        EXPECT_EQ(clips(), c.clips) << c.learning << c.history;
        if (!got.empty()) {
            const json::Value& l = got[0];
            if (c.learning) {
                EXPECT_EQ(l["audio"], l["id"].get<std::string>() + ".wav");
                EXPECT_TRUE(fs::exists(dir() / "audio" / l["audio"].get<std::string>()));
            } else {
                EXPECT_TRUE(l["audio"].is_null());
            }
        }
    }
    EXPECT_TRUE(logs_.errors.empty());
}

TEST_F(LearningStore, DictationLineKeepsItsKeysInOrderWithIdFromTimestamp) {
    switches(false, true);
    const std::uint64_t before = now_unix_ms();
    log_dictation(entry());
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    const json::Value& l = got[0];
    // Iteration follows the order of the keys in the parsed line, so this pins the order in the
    // file, and audio is present even though learning is off.
    std::vector<std::string> keys;
    for (auto it = l.begin(); it != l.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "ts", "app", "raw", "formatted", "pasted",
                                              "seconds", "audio"}));
    EXPECT_EQ(l["kind"], "dictation");
    EXPECT_EQ(l["id"], std::to_string(l["ts"].get<std::uint64_t>()));
    EXPECT_GE(l["ts"].get<std::uint64_t>(), before);
    EXPECT_EQ(l["raw"], "hello wrold");
    EXPECT_EQ(l["pasted"], "Hello world. ");
    // Exactly one LF ends the line.
    auto text = files::read_all(dir() / "log.jsonl");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '\n');
    // The first LF is also the last character, so there is exactly one.
    EXPECT_EQ(text->find('\n'), text->size() - 1);
}

TEST(DictationLine, SecondsAndAppAsWritten) {
    struct Case {
        float seconds;
        std::optional<std::string> app;
        const char* tail;
    };
    // 2.5 and 2.0 are exact in binary and print short, 1.3f shows its widened digits, and infinity
    // turns into null.
    const Case cases[] = {
        {2.5f, "code", R"("app":"code","raw":"r","formatted":"f","pasted":"p","seconds":2.5,"audio":null})"},
        {1.3f, std::nullopt,
         R"("app":null,"raw":"r","formatted":"f","pasted":"p","seconds":1.2999999523162842,"audio":null})"},
        {2.0f, "x", R"("app":"x","raw":"r","formatted":"f","pasted":"p","seconds":2.0,"audio":null})"},
        {std::numeric_limits<float>::infinity(), "x",
         R"("app":"x","raw":"r","formatted":"f","pasted":"p","seconds":null,"audio":null})"},
    };
    for (const Case& c : cases) {
        const std::string line = dictation_line(1700000000123, c.app, "r", "f", "p", c.seconds, false);
        EXPECT_EQ(line,
                  std::string(R"({"kind":"dictation","id":"1700000000123","ts":1700000000123,)") + c.tail);
    }
    EXPECT_NE(dictation_line(5, std::nullopt, "é ✓", "", "", 1.0f, true).find(R"("raw":"é ✓")"),
              std::string::npos);
    EXPECT_NE(dictation_line(5, std::nullopt, "", "", "", 1.0f, true).find(R"("audio":"5.wav")"),
              std::string::npos);
}

TEST(ClipSample, ConvertsAsStored) {
    // Values are limited to the range -1 to 1, scaled by 32767 and cut toward zero: 0.5 gives
    // 16383.5 and so 16383, -0.25 gives -8191.75 and so -8191. NaN becomes silence.
    const std::pair<float, std::int16_t> cases[] = {{1.5f, 32767},   {-1.0f, -32767},    {0.5f, 16383},
                                                    {-0.25f, -8191}, {std::nanf(""), 0}, {-7.0f, -32767},
                                                    {0.0f, 0}};
    for (auto [in, out] : cases) EXPECT_EQ(clip_sample(in), out) << in;
}

TEST_F(LearningStore, ClipIsSixteenKilohertzAndReadsBackTheSameSamples) {
    switches(true, false);
    // 3 s at 48 kHz: a slow ramp, so the resampled values are known to within the interpolation.
    std::vector<float> samples(144'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(static_cast<float>(i) * 0.001f) * 0.8f;
    log_dictation(entry(samples, 48'000));
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    const fs::path clip = dir() / "audio" / got[0]["audio"].get<std::string>();
    // 144000 samples at 48 kHz become 48000 at 16 kHz: 96000 bytes of data after a 44-byte header.
    EXPECT_EQ(fs::file_size(clip), 96'044u);
    auto bytes = files::read_all(clip);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->substr(0, 4), "RIFF");
    EXPECT_EQ(bytes->substr(36, 4), "data");
    auto back = load_wav_samples(clip);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 48'000u);
    // The rate drops by three, so output sample i lies on input sample 3i. The tolerance is one
    // 16-bit step for the cut toward zero plus a little float error; a stride of 997 checks 49
    // samples across the clip.
    for (std::size_t i = 0; i < back->size(); i += 997) {
        EXPECT_NEAR((*back)[i], samples[i * 3], 1.0 / 32767 + 1e-6) << i;
    }
}

TEST_F(LearningStore, ReadingBackDividesBy32767AndRefusesOtherFormats) {
    const fs::path p = root_ / "x.wav";
    ASSERT_TRUE(write_clip(p, std::vector<float>{1.0f, -1.0f, 0.5f}));
    auto back = load_wav_samples(p);
    ASSERT_TRUE(back);
    // 0.5 was stored as 16383, so it comes back as 16383/32767 and not as exactly 0.5.
    EXPECT_EQ(*back, (std::vector<float>{1.0f, -1.0f, 16383.0f / 32767.0f}));

    // Channels are not consulted: a stereo file gives its interleaved samples as one stream.
    auto stereo = *files::read_all(p);
    // Byte 22 is the low byte of the channel count.
    stereo[22] = 2;
    std::ofstream(root_ / "stereo.wav", std::ios::binary) << stereo;
    EXPECT_EQ(load_wav_samples(root_ / "stereo.wav"), back);

    // A 32-bit float file: same layout, format 3 and 32 bits.
    auto bytes = *files::read_all(p);
    // The fmt body starts at byte 20 with the format tag, and the bit depth follows 14 bytes
    // later, at 34.
    bytes[20] = 3;
    bytes[34] = 32;
    const fs::path f32 = root_ / "f32.wav";
    std::ofstream(f32, std::ios::binary) << bytes;
    EXPECT_FALSE(load_wav_samples(f32));
    // At 21 bytes the text passes the length check and is refused for lacking the RIFF mark.
    std::ofstream(root_ / "junk.wav") << "not a wav file at all";
    EXPECT_FALSE(load_wav_samples(root_ / "junk.wav"));
    EXPECT_FALSE(load_wav_samples(root_ / "missing.wav"));
    // The header is valid but the data chunk is empty, which also reads as nothing.
    ASSERT_TRUE(write_clip(root_ / "empty.wav", std::vector<float>{}));
    EXPECT_FALSE(load_wav_samples(root_ / "empty.wav"));
}

TEST_F(LearningStore, UnwritableClipFolderLeavesNoLineButHistoryStillLogs) {
    ASSERT_TRUE(files::ensure_dir(dir()));
    // A plain file with the folder's name makes the clip step fail, and log_dictation then returns
    // before appending the line.
    std::ofstream(dir() / "audio") << "a file where the folder should be";
    switches(true, true);
    log_dictation(entry());
    EXPECT_TRUE(lines().empty());
    ASSERT_EQ(logs_.errors.size(), 1u);
    EXPECT_EQ(logs_.errors[0].rfind("[quillomat] learning: failed to log dictation: ", 0), 0u)
        << logs_.errors[0];
    // With learning off the audio path is not touched, so the same obstacle no longer matters.
    switches(false, true);
    log_dictation(entry());
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(LearningStore, NoDataFolderIsReported) {
    ::setenv("XDG_DATA_HOME", "", 1);
    // An empty XDG_DATA_HOME counts as unset, and HOME is the fallback, so both must go before the
    // data folder is missing.
    const char* home = ::getenv("HOME");
    std::string saved = home ? home : "";
    ::unsetenv("HOME");
    switches(false, true);
    log_dictation(entry());
    // Restored ahead of the assertions, because a failing ASSERT returns at once and would leave
    // later tests without HOME.
    if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
    ASSERT_EQ(logs_.errors.size(), 1u);
    EXPECT_EQ(logs_.errors[0], "[quillomat] learning: failed to log dictation: no app data dir");
}

TEST_F(LearningStore, PersonalisedFormatterRefreshRunsOnlyWhenSomethingIsLoggedOrTried) {
    int refreshed = 0;
    set_refresh_formatter_examples([&] { ++refreshed; });
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.personalizedFormatter = true; }));
    switches(false, false);
    log_dictation(entry());
    // With both switches off log_dictation returns before it reaches the refresh.
    EXPECT_EQ(refreshed, 0);
    switches(false, true);
    log_dictation(entry());
    EXPECT_EQ(refreshed, 1);
    // The callback refers to the local counter, so it must be removed before the test returns.
    set_refresh_formatter_examples({});
}

}  // namespace
}  // namespace q::learning
