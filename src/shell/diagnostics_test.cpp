/*
 * Checks run_diagnostics with faked sources and stored settings, and once with the live sources.
 * The fixture's lambdas read its members at the time of the call, so a test chooses the answers by
 * assigning members, or replaces a whole lambda, before it runs the diagnostics. The probe fake
 * also records its calls, which is how the order and the time limit of the two server probes are
 * checked.
 */
#include "shell/diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

#include "settings/store.h"
#include "settings/store_test_support.h"

namespace q::shell {
namespace {

// wayland_session stays unset here, so the answer is "x11" unless a test sets that source,
// whatever desktop the tests run on.
class DiagnosticsTest : public settings::testing::StoreTest {
  protected:
    DiagnosticsTest() {
        sources_.mic_device = [] { return std::optional<std::string>("Fake Microphone"); };
        sources_.whisper_loaded = [] { return false; };
        sources_.sidecar_plan = [] { return std::string("none"); };
        // The lambda holds this, so sources_ must not be copied to anything that outlives the
        // fixture.
        sources_.server_ready = [this](formatting::LlmServer server, std::uint64_t seconds) {
            probes_.emplace_back(server, seconds);
            // A server answers when it is listed in answering_; with the list empty both are
            // silent.
            return std::find(answering_.begin(), answering_.end(), server) != answering_.end();
        };
        sources_.dictation_enabled = [this] { return enabled_; };
        sources_.dictation_paused = [this] { return paused_; };
        sources_.app_version = "0.1.16";
    }

    DiagnosticSources sources_;
    std::vector<std::pair<formatting::LlmServer, std::uint64_t>> probes_;
    std::vector<formatting::LlmServer> answering_;
    bool enabled_ = false;
    bool paused_ = false;
};

// Runs without load_settings, so the settings keys show what a snapshot holds before anything is
// loaded. Comparing the whole text checks the order of the keys too.
TEST_F(DiagnosticsTest, FirstRunAnswersEveryKeyInOrder) {
    EXPECT_EQ(
        json::write_compact(run_diagnostics(sources_)),
        R"({"micDevice":"Fake Microphone","whisperLoaded":false,"activeWhisper":null,"formatterExpected":"none",)"
        R"("formatterFast":false,"formatterQuality":false,"isMacos":false,"macosAccessibility":true,)"
        R"("dictationEnabled":false,"dictationPaused":false,"learningEnabled":false,"historyEnabled":true,)"
        R"("keepTranscriptOnClipboard":true,"appVersion":"0.1.16","displaySession":"x11"})");
    EXPECT_EQ(probes_, (std::vector<std::pair<formatting::LlmServer, std::uint64_t>>{
                           {formatting::LlmServer::fast, 1}, {formatting::LlmServer::quality, 1}}))
        << "fast first, then quality, one second each";
}

TEST_F(DiagnosticsTest, ReportsTheLiveSourcesAndTheStoredSettings) {
    settings::load_settings();
    // Each value differs from the one in the first-run test, so a key that ignored the store would
    // be noticed.
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.activeWhisper = "whisper-small";
        s.learningEnabled = true;
        s.historyEnabled = false;
        s.keepTranscriptOnClipboard = false;
    }));
    sources_.mic_device = [] { return std::optional<std::string>(); };
    sources_.whisper_loaded = [] { return true; };
    sources_.sidecar_plan = [] { return std::string("dual"); };
    // Only one server answers, so swapped results for fast and quality would fail below.
    answering_ = {formatting::LlmServer::fast};
    enabled_ = true;
    paused_ = true;
    sources_.wayland_session = [] { return true; };
    json::Value d = run_diagnostics(sources_);
    EXPECT_EQ(d.at("micDevice"), nullptr);
    EXPECT_EQ(d.at("whisperLoaded"), true);
    EXPECT_EQ(d.at("activeWhisper"), "whisper-small");
    EXPECT_EQ(d.at("formatterExpected"), "dual");
    EXPECT_EQ(d.at("formatterFast"), true);
    EXPECT_EQ(d.at("formatterQuality"), false);
    EXPECT_EQ(d.at("dictationEnabled"), true);
    EXPECT_EQ(d.at("dictationPaused"), true);
    EXPECT_EQ(d.at("learningEnabled"), true);
    EXPECT_EQ(d.at("historyEnabled"), false);
    EXPECT_EQ(d.at("keepTranscriptOnClipboard"), false);
    EXPECT_EQ(d.at("displaySession"), "wayland");
    // The checks above would pass with an extra key; the count would not.
    EXPECT_EQ(d.size(), 15u);
}

TEST_F(DiagnosticsTest, LiveSourcesGiveACompleteAnswer) {
    // The ports are fixed, so whether a language-model server answers depends on the machine; the shape does
    // not.
    json::Value d = run_diagnostics(live_diagnostic_sources());
    ASSERT_EQ(d.size(), 15u);
    EXPECT_TRUE(d.at("formatterFast").is_boolean());
    EXPECT_TRUE(d.at("formatterQuality").is_boolean());
    EXPECT_EQ(d.at("whisperLoaded"), false) << "no engine was loaded in this process";
    const std::string plan = d.at("formatterExpected").get<std::string>();
    EXPECT_TRUE(plan == "none" || plan == "single" || plan == "dual") << plan;
    // This one comes from the live configuration, so it changes with the program's version, unlike
    // the text the fixture sets.
    EXPECT_EQ(d.at("appVersion"), "0.1.16");
    EXPECT_TRUE(d.at("micDevice").is_null() || d.at("micDevice").is_string());
}

}  // namespace
}  // namespace q::shell
