/*
 * Checks the parts of recognition that need no model: resampling, peak normalisation, the time
 * limit, the initial prompt, the run options and the error messages. Most tests walk a table of
 * inputs and expected results, with the case name or value printed on failure. Those that depend
 * on stored settings use a fixture that gives each test an empty data folder, and environment
 * variables are changed through scoped objects.
 */
#include "dictation/recognition.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "settings/store.h"
#include "support/scoped_env.h"

namespace q::dictation {
namespace {

using q::testing::ScopedEnv;

// Output sample i is read at input position i * from / to. Going from 16 to 48 kHz, two samples
// become six at positions 0, 1/3, 2/3, 1, 4/3 and 5/3; the last two lie beyond the input and
// repeat its final value.
TEST(Resample, LinearInterpolationTable) {
    struct Case {
        const char* name;
        std::vector<float> in;
        std::uint32_t from, to;
        std::vector<float> out;
    };
    const std::vector<Case> cases = {
        {"up by three holds the last value", {0.0f, 1.0f}, 16000, 48000, {0.0f, 1.0f / 3, 2.0f / 3, 1.0f, 1.0f, 1.0f}},
        {"down by three keeps every third", {0.0f, 1.0f, 2.0f}, 48000, 16000, {0.0f}},
        {"down by three, six samples", {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, 48000, 16000, {0.0f, 3.0f}},
        {"one sample down gives nothing", {0.7f}, 48000, 16000, {}},
        {"equal rates copy", {0.1f, -0.2f}, 16000, 16000, {0.1f, -0.2f}},
        {"empty", {}, 44100, 16000, {}},
        {"up by two interpolates halves", {0.0f, 1.0f, -1.0f}, 8000, 16000, {0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -1.0f}},
        // 3 / (48000/32000) = 2 exactly; 0.5 and 1.5 fall between samples.
        {"three to two", {0.0f, 1.0f, 2.0f}, 48000, 32000, {0.0f, 1.5f}},
    };
    for (const Case& c : cases) {
        const std::vector<float> got = resample_linear(c.in, c.from, c.to);
        // A wrong length stops the test here, which keeps the index below within both vectors.
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.out[i], 1e-6) << c.name << " #" << i;
    }
}

// The length is count * to / from, rounded. One sample at 32 kHz gives 0.5 and must become 1,
// which tells this rule from truncation and from rounding halves to even, as both would give 0.
TEST(Resample, OutputLengthRoundsHalvesAwayFromZero) {
    struct Case {
        std::size_t count;
        std::uint32_t from, to;
        std::size_t length;
    };
    const Case cases[] = {
        {44100, 44100, 16000, 16000},
        {48000, 48000, 16000, 16000},
        {1, 32000, 16000, 1},    // 0.5 rounds up
        {3, 32000, 16000, 2},    // 1.5 rounds up
        {5, 48000, 16000, 2},    // 1.67
        {4, 48000, 16000, 1},    // 1.33
        {441, 44100, 16000, 160},
    };
    for (const Case& c : cases) {
        const std::vector<float> in(c.count, 0.5f);
        EXPECT_EQ(resample_linear(in, c.from, c.to).size(), c.length) << c.count << " @ " << c.from;
    }
}

// The gain is 0.89 divided by the largest absolute value. A peak of 0.5 gives 1.78; 0.05 would
// give 17.8 and is held to 8, ending at 0.4. The near-silent case shows a separate lower bound on
// the peak: without it, 0.00005 would be raised eightfold.
TEST(Normalise, PeakGainTable) {
    struct Case {
        const char* name;
        std::vector<float> in;
        std::vector<float> out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"peak 0.5 gains 1.78", {0.5f, -0.25f, 0.1f}, {0.89f, -0.445f, 0.178f}},
        {"negative peak counts", {-0.5f, 0.25f}, {-0.89f, 0.445f}},
        {"peak 0.05 is limited to a gain of 8", {0.05f, -0.01f}, {0.4f, -0.08f}},
        {"peak 0.89 is left alone", {0.89f, 0.3f}, {0.89f, 0.3f}},
        {"peak 0.885 would gain only 1.006", {0.885f, 0.4f}, {0.885f, 0.4f}},
        {"loud input is never made quieter", {1.5f, -0.9f}, {1.5f, -0.9f}},
        {"near silence is left alone", {0.00005f, -0.00002f}, {0.00005f, -0.00002f}},
        {"silence", {0.0f, 0.0f}, {0.0f, 0.0f}},
        {"NaN is ignored when finding the peak", {nan, 0.25f}, {nan, 0.89f}},
    };
    for (const Case& c : cases) {
        std::vector<float> x = c.in;
        normalise_peak(x);
        ASSERT_EQ(x.size(), c.out.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // NaN compares unequal to everything, itself included, so it needs its own check. It
            // stays in the output while the other samples are still scaled by the peak found
            // without it.
            if (std::isnan(c.out[i])) {
                EXPECT_TRUE(std::isnan(x[i])) << c.name;
            } else {
                EXPECT_NEAR(x[i], c.out[i], 1e-5) << c.name << " #" << i;
            }
        }
    }
}

// The value is trimmed and compared without regard to case, so " Off " switches it off. A blank
// inside the word is not removed, and an empty or unknown value leaves normalisation on.
TEST(Normalise, EnvironmentSwitch) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{nullptr, true}, {" Off ", false}, {"0", false}, {"NO", false}, {"false", false},
                          {"1", true},     {"", true},       {"of f", true}};
    for (const Case& c : cases) {
        ScopedEnv env("QUILLOMAT_AUDIO_NORMALIZE", c.value);
        EXPECT_EQ(normalisation_enabled(), c.on) << (c.value ? c.value : "(unset)");
    }
}

// Numbers outside the range move to its nearer end: 5 becomes 30 and 7200 becomes 3600. Text that
// is not wholly a number gives the default instead, including a leading blank or a unit. So does
// "-60", which is not raised to 30.
TEST(TimeLimit, ParsedClampedOrDefault) {
    struct Case {
        const char* value;
        long long seconds;
    };
    const Case cases[] = {{nullptr, 300}, {"5", 30},  {"7200", 3600}, {"+60", 60},   {" 60", 300},
                          {"60s", 300},   {"-60", 300}, {"", 300},     {"3600", 3600}, {"30", 30}};
    for (const Case& c : cases) {
        ScopedEnv env("QUILLOMAT_TRANSCRIBE_TIMEOUT_SECS", c.value);
        EXPECT_EQ(transcription_time_limit().count(), c.seconds) << (c.value ? c.value : "(unset)");
    }
}

// Inputs with NULs are built with an explicit length, since a plain literal would end at the first
// one. Text with nothing left after trimming gives no prompt at all, not an empty one.
TEST(Prompt, SanitisingTable) {
    struct Case {
        const char* name;
        std::string in;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases = {
        {"line breaks, tabs and NULs become single spaces", std::string("a\n\tb\0\0c  d", 10), "a b c d"},
        {"ends trimmed", "  hello  ", "hello"},
        {"Unicode white space splits too", "a\u00a0b\u2003c", "a b c"},
        {"blank gives none", " \t\n", std::nullopt},
        {"NULs only give none", std::string("\0\0", 2), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_initial_prompt(c.in), c.out) << c.name;
}

// Counting bytes instead would keep only 256 of the accented letters and could split a character
// in other texts.
TEST(Prompt, CutToFirst512Characters) {
    const std::string long_ascii(600, 'x');
    EXPECT_EQ(sanitize_initial_prompt(long_ascii), std::string(512, 'x'));
    // Characters, not bytes: 600 two-byte letters keep 512 letters (1024 bytes).
    std::string long_accented;
    for (int i = 0; i < 600; ++i) long_accented += "é";
    auto cut = sanitize_initial_prompt(long_accented);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 1024u);
}

TEST(Prompt, VocabularyTemplate) {
    EXPECT_EQ(vocabulary_prompt({}), std::nullopt);
    EXPECT_EQ(vocabulary_prompt({"Quillomat", "Kubernetes"}), "Vocabulary: Quillomat, Kubernetes.");
}

// The data folder is set before the store is reset and loaded, so each test starts from default
// settings and never touches the user's own.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-recog-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        settings::reset_store_for_tests();
        settings::load_settings();
    }
    void TearDown() override {
        settings::reset_store_for_tests();
        std::filesystem::remove_all(root_);
    }
    // A failed ASSERT in a helper returns from the helper only. The test goes on with the old
    // settings, and its later checks fail too.
    void change(const settings::Change& c) { ASSERT_TRUE(settings::update_settings(c)); }
    std::filesystem::path root_;
};

TEST_F(SettingsTest, InitialPromptJoinsEnvironmentAndVocabulary) {
    // Cleared first so that a value in the developer's own environment cannot change the results.
    // The inner scopes set it again for a few lines each.
    ScopedEnv unset("QUILLOMAT_WHISPER_INITIAL_PROMPT", nullptr);
    EXPECT_EQ(initial_prompt(), std::nullopt);
    change([](settings::Settings& s) { s.customVocabulary = {"Quillomat", "gRPC"}; });
    EXPECT_EQ(initial_prompt(), "Vocabulary: Quillomat, gRPC.");
    {
        ScopedEnv env("QUILLOMAT_WHISPER_INITIAL_PROMPT", " Medical\nnotes. ");
        // The environment text comes first, cleaned of its line break and outer blanks, with one
        // space before the vocabulary. A blank variable adds nothing, not even that space.
        EXPECT_EQ(initial_prompt(), "Medical notes. Vocabulary: Quillomat, gRPC.");
    }
    {
        ScopedEnv blank("QUILLOMAT_WHISPER_INITIAL_PROMPT", "   ");
        EXPECT_EQ(initial_prompt(), "Vocabulary: Quillomat, gRPC.");
    }
    change([](settings::Settings& s) { s.customVocabulary.clear(); });
    ScopedEnv only("QUILLOMAT_WHISPER_INITIAL_PROMPT", "Names: Ada.");
    EXPECT_EQ(initial_prompt(), "Names: Ada.");
}

// The stored settings are French with translation on, so each row shows whether they, the
// environment or the model's name decide. An English-only name overrides both. A set variable
// beats the setting even when blank, and "nah" turns translation off although it is no usual word
// for no.
TEST_F(SettingsTest, LanguageAndTranslationTable) {
    change([](settings::Settings& s) {
        s.language = "fr";
        s.translate = true;
    });
    struct Case {
        const char* name;
        const char* model;
        const char* env_language;  // nullptr: unset
        const char* env_translate;
        std::optional<std::string> language;
        bool translate;
    };
    const Case cases[] = {
        {"English-only model ignores everything", "ggml-tiny.en.bin", "de", "1", "en", false},
        {"settings apply to a multilingual model", "ggml-base.bin", nullptr, nullptr, "fr", true},
        {"environment language wins, passed as written", "ggml-base.bin", " DE ", nullptr, "DE", true},
        {"AUTO detects", "ggml-base.bin", "AUTO", nullptr, std::nullopt, true},
        {"blank detects without reading the setting", "ggml-base.bin", "  ", nullptr, std::nullopt, true},
        {"translate off from the environment", "ggml-base.bin", nullptr, "nah", "fr", false},
        {"translate on from the environment", "ggml-base.bin", nullptr, " Yes ", "fr", true},
        {"a file named .en but not ending .en.bin is multilingual", "ggml-base.en-q5_1.bin", nullptr, nullptr, "fr",
         true},
    };
    for (const Case& c : cases) {
        ScopedEnv lang("QUILLOMAT_WHISPER_LANGUAGE", c.env_language);
        ScopedEnv tr("QUILLOMAT_WHISPER_TRANSLATE", c.env_translate);
        RunOptions o = run_options(c.model);
        EXPECT_EQ(o.language, c.language) << c.name;
        EXPECT_EQ(o.translate, c.translate) << c.name;
    }
    // With neither a variable nor a setting, the language is left for detection.
    change([](settings::Settings& s) { s.language.reset(); });
    ScopedEnv lang("QUILLOMAT_WHISPER_LANGUAGE", nullptr);
    EXPECT_EQ(run_options("ggml-base.bin").language, std::nullopt);
}

TEST(WhisperErrors, CodesGiveTheirMessages) {
    EXPECT_EQ(whisper_error_text(-1), "Failed to calculate the spectrogram for some reason.");
    EXPECT_EQ(whisper_error_text(7), "Failed to run the encoder.");
    EXPECT_EQ(whisper_error_text(8), "Failed to run the decoder.");
    // A code without its own message gets the general text with the number attached, so it can
    // still be traced.
    EXPECT_EQ(whisper_error_text(-6), "Generic whisper error. Varies depending on the function. Error code: -6");
}

}  // namespace
}  // namespace q::dictation
