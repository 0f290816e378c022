#include "dictation/engine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/log.h"
#include "models/catalog.h"
#include "models/model_check.h"
#include "settings/store.h"
#include "support/poll.h"
#include "support/scoped_env.h"

namespace q::dictation {
namespace {

namespace fs = std::filesystem;

using q::testing::ScopedEnv;

// Collects information and error lines alike in one list. The mutex is needed because the threads
// started by load_engine log while a test reads.
struct LogCapture : log::Sink {
    std::mutex mu;
    std::vector<std::string> lines;
    void line(bool, std::string_view text) override {
        std::lock_guard lock(mu);
        lines.emplace_back(text);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return lines;
    }
};

struct EventCapture : events::Sink {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;
    // Keeps the payload as compact JSON text, so tests compare whole strings, key order included.
    void emit(std::string_view name, const json::Value& payload) override {
        std::lock_guard lock(mu);
        seen.emplace_back(std::string(name), json::write_compact(payload));
    }
    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::lock_guard lock(mu);
        return seen;
    }
};

void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next line runs. Writing to an existing path replaces its content.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A data folder, a resource folder with a small catalog, and a clean engine for each test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the generated name in place of the X characters.
        char pattern[] = "/tmp/q-engine-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", (root_ / "res").c_str(), 1);
        ::unsetenv("QUILLOMAT_WHISPER_MODEL");
        ::unsetenv("QUILLOMAT_SPEED_PROFILE");
        // Lists only the small model. Files named for base or tiny are therefore not checked
        // against a catalog size or checksum, and junk under those names gets as far as
        // whisper.cpp.
        write_file(root_ / "res" / "catalog" / "models.json",
                   R"({"catalogVersion":1,"models":[)"
                   R"({"id":"whisper-small-en","kind":"whisper","tier":"t","displayName":"d","fileName":"ggml-small.en.bin",)"
                   R"("url":"u","sizeBytes":1,"sha256":"s","minRamBytes":1}]})");
        models::reset_catalog_for_tests();
        settings::reset_store_for_tests();
        settings::load_settings();
        reset_engine_for_tests();
        // Installed last, so lines and events from the setup itself do not count in a test.
        log::set_sink(&log_);
        events::set_sink(&events_);
    }
    void TearDown() override {
        // Both sinks go first: the captures die with the fixture, while a refresh thread started
        // by load_engine sleeps for 20 seconds and may emit after the test has ended.
        events::set_sink(nullptr);
        log::set_sink(nullptr);
        reset_engine_for_tests();
        settings::reset_store_for_tests();
        models::reset_catalog_for_tests();
        ::unsetenv("QUILLOMAT_RESOURCE_DIR");
        fs::remove_all(root_);
    }
    // The data folder is an application folder below XDG_DATA_HOME, while the resource folder is
    // used as given.
    fs::path data_models() const { return root_ / "data" / "com.quillomat.app" / "models"; }
    fs::path resource_models() const { return root_ / "res" / "models"; }

    fs::path root_;
    LogCapture log_;
    EventCapture events_;
};

TEST_F(EngineTest, ModelChoiceFromTheEnvironment) {
    struct Case {
        const char* model;  // QUILLOMAT_WHISPER_MODEL, nullptr: unset
        const char* profile;  // QUILLOMAT_SPEED_PROFILE
        const char* file;
        const char* warning;  // expected stderr line, if any
    };
    // A null pointer leaves that variable unset, which differs from setting it to a value no list
    // contains: the first moves on to the next source, the second ends at tiny with a warning.
    const Case cases[] = {
        {" Quality ", nullptr, "ggml-base.en.bin", nullptr},
        {"LOW-POWER", nullptr, "ggml-tiny.en.bin", nullptr},
        {"base.en", nullptr, "ggml-base.en.bin", nullptr},
        {"ggml-tiny.en.bin", nullptr, "ggml-tiny.en.bin", nullptr},
        {"small", nullptr, "ggml-tiny.en.bin", "[quillomat] unknown QUILLOMAT_WHISPER_MODEL=small; falling back to tiny.en"},
        {"", nullptr, "ggml-tiny.en.bin", "[quillomat] unknown QUILLOMAT_WHISPER_MODEL=; falling back to tiny.en"},
        {nullptr, "FAST", "ggml-tiny.en.bin", nullptr},
        {nullptr, "Low_Cpu", "ggml-tiny.en.bin", nullptr},
        {nullptr, "balanced", "ggml-base.en.bin", nullptr},
        {nullptr, " fast", "ggml-base.en.bin", nullptr},  // not trimmed: ignored, the default applies
        {"base", "fast", "ggml-base.en.bin", nullptr},   // the model variable decides alone
        {nullptr, nullptr, "ggml-base.en.bin", nullptr},
    };
    for (const Case& c : cases) {
        ScopedEnv m("QUILLOMAT_WHISPER_MODEL", c.model);
        ScopedEnv p("QUILLOMAT_SPEED_PROFILE", c.profile);
        // The capture lives for the whole test, and each row expects exactly its own warning or no
        // line at all.
        log_.lines.clear();
        EXPECT_EQ(whisper_model_choice(), c.file) << (c.model ? c.model : "-") << " / " << (c.profile ? c.profile : "-");
        if (c.warning) {
            EXPECT_EQ(log_.snapshot(), std::vector<std::string>{c.warning});
        } else {
            EXPECT_TRUE(log_.snapshot().empty());
        }
    }
}

TEST_F(EngineTest, ModelFileComesFromTheActiveCatalogEntryAndTheFirstNoteStays) {
    EXPECT_EQ(whisper_model_file(), "ggml-base.en.bin");
    // The settings accept an id the catalog does not have; the fallback happens when the file name
    // is looked up.
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.activeWhisper = "not-in-catalog"; }));
    EXPECT_EQ(whisper_model_file(), "ggml-base.en.bin");
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.activeWhisper = "whisper-small-en"; }));
    EXPECT_EQ(whisper_model_file(), "ggml-small.en.bin");

    note_model_file(whisper_model_file());
    // Has no effect, because a file has already been noted; the choice below is still the small
    // model.
    note_model_file("ggml-tiny.en.bin");
    EXPECT_EQ(whisper_model_choice(), "ggml-small.en.bin");
    ScopedEnv p("QUILLOMAT_SPEED_PROFILE", "fast");
    EXPECT_EQ(whisper_model_choice(), "ggml-tiny.en.bin");  // the environment is read at every call
}

TEST_F(EngineTest, DataFolderIsSearchedBeforeTheResourceFolder) {
    // Fixes the file that whisper_model_exists asks about. resolve_model_path takes its name as an
    // argument and ignores the variable.
    ScopedEnv m("QUILLOMAT_WHISPER_MODEL", "tiny");
    EXPECT_FALSE(whisper_model_exists());
    const fs::path fallback = resolve_model_path("ggml-tiny.en.bin");
    EXPECT_EQ(fallback.filename(), "ggml-tiny.en.bin");
    // The development folder is fixed at build time, so the test only states which folders the
    // path is not in.
    EXPECT_NE(fallback.parent_path(), data_models());
    EXPECT_NE(fallback.parent_path(), resource_models());

    write_file(resource_models() / "ggml-tiny.en.bin", "r");
    EXPECT_TRUE(whisper_model_exists());
    EXPECT_EQ(resolve_model_path("ggml-tiny.en.bin"), resource_models() / "ggml-tiny.en.bin");

    // Now both folders hold the file, and the data folder's copy is the one returned.
    write_file(data_models() / "ggml-tiny.en.bin", "d");
    EXPECT_EQ(resolve_model_path("ggml-tiny.en.bin"), data_models() / "ggml-tiny.en.bin");

    // With the resource copy gone, the data copy alone has to be enough.
    fs::remove(resource_models() / "ggml-tiny.en.bin");
    EXPECT_TRUE(whisper_model_exists());
    // Neither folder has a base file, so the answer follows the chosen name and not the mere
    // presence of some model.
    ScopedEnv other("QUILLOMAT_WHISPER_MODEL", "base");
    EXPECT_FALSE(whisper_model_exists());
}

TEST_F(EngineTest, AFileWhisperRejectsIsReportedOnceAndRetriedWhenItChanges) {
    // A load before a path is noted fails without counting as a model problem: the single event
    // expected further down comes from the junk file.
    auto before = load_whisper_model();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "model path not resolved yet");

    int reactions = 0;
    set_model_problem_reaction([&reactions] { ++reactions; });
    const fs::path junk = data_models() / "ggml-base.en.bin";  // not in this test's catalog
    write_file(junk, "this is not a model");
    note_model_path(junk);
    const std::string sentence = "The speech model file ggml-base.en.bin cannot be used and needs replacing.";
    const std::string line = "[quillomat] speech model " + junk.string() + " cannot be used: whisper.cpp could not load it";
    // The first attempt gets to whisper.cpp and reports the file. The other two stop at the noted
    // problem and return the same sentence without a new line, event or reaction.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto loaded = load_whisper_model();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), sentence);
        EXPECT_FALSE(speech_engine_loaded());
    }
    auto count = [this](const std::string& text) {
        const auto lines = log_.snapshot();
        return std::count(lines.begin(), lines.end(), text);
    };
    EXPECT_EQ(count(line), 1) << "one line, not one per attempt";
    EXPECT_EQ(reactions, 1);
    // A file outside the catalog has no id, which is an empty string in ModelProblem and null in
    // the event.
    EXPECT_EQ(events_.snapshot(), (std::vector<std::pair<std::string, std::string>>{
                                      {"model-problem", R"({"id":null,"message":")" + sentence + R"("})"}}));
    EXPECT_EQ(models::model_problem(), (models::ModelProblem{"", sentence}));

    // A replaced file is tried again.
    write_file(junk, "still not a model, but a different file");
    // The content grew from 19 to 39 bytes, so the stamp differs even if the file system's clock
    // has not moved on between the two writes.
    EXPECT_FALSE(load_whisper_model());
    EXPECT_EQ(count(line), 2);
    EXPECT_EQ(reactions, 2);

    // Needed because the first noted path stays: without the reset the next note would be ignored
    // and the junk file tried again. It also drops the reaction, which refers to a local variable.
    reset_engine_for_tests();
    // The bytes 0xff and 0xfe cannot occur in UTF-8. The path is refused before the disk is looked
    // at, so no such file has to exist.
    note_model_path(fs::path("/tmp/\xff\xfe-model.bin"));
    auto bad = load_whisper_model();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "model path is not valid UTF-8");
}

TEST_F(EngineTest, LoadEngineNotesThePathEnablesDictationAndWarmUpReportsTheFailure) {
    ScopedEnv m("QUILLOMAT_WHISPER_MODEL", "tiny");
    write_file(resource_models() / "ggml-tiny.en.bin", "not a model either");
    EXPECT_FALSE(dictation_enabled());
    load_engine();
    EXPECT_TRUE(dictation_enabled());

    const std::string path = (resource_models() / "ggml-tiny.en.bin").string();
    const std::string warm_failure =
        "[quillomat] speech model " + path + " cannot be used: whisper.cpp could not load it";
    const auto deadline = std::chrono::steady_clock::now() + q::testing::kWorkDeadline;
    bool warmed = false, state_sent = false;
    auto engine_state = [this] {
        for (const auto& e : events_.snapshot())
            if (e.first == "engine-state") return std::optional(e.second);
        return std::optional<std::string>();
    };
    while (std::chrono::steady_clock::now() < deadline && !(warmed && state_sent)) {
        const auto lines = log_.snapshot();
        warmed = std::find(lines.begin(), lines.end(), warm_failure) != lines.end();
        state_sent = engine_state().has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto lines = log_.snapshot();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[quillomat] whisper model: " + path);
    EXPECT_TRUE(warmed);
    for (const auto& l : lines) EXPECT_FALSE(l.starts_with("[quillomat] failed to warm whisper")) << l;
    ASSERT_TRUE(state_sent);
    EXPECT_EQ(*engine_state(), R"({"whisper":false,"formatter":"ok"})");
}

TEST_F(EngineTest, EngineStateFormatterTable) {
    struct Case {
        const char* plan;
        bool fast_up, quality_up;
        const char* formatter;
    };
    // A single plan looks at the fast server only, so a quality server that is up does not help
    // it: the result is "off".
    const Case cases[] = {
        {"none", false, false, "ok"},   {"single", true, false, "ok"},   {"single", false, true, "off"},
        {"dual", true, true, "ok"},     {"dual", false, true, "degraded"}, {"dual", true, false, "degraded"},
        {"dual", false, false, "off"},
    };
    for (const Case& c : cases) {
        using formatting::LlmServer;
        std::vector<LlmServer> probed;
        // Installed afresh for each row, since the lambdas refer to that row and to its list of
        // probed servers.
        set_compose_services({nullptr, nullptr, [&c] { return std::string(c.plan); },
                              [&](LlmServer server, std::uint64_t seconds) {
                                  EXPECT_EQ(seconds, 1u);
                                  probed.push_back(server);
                                  return server == LlmServer::fast ? c.fast_up : c.quality_up;
                              }});
        events_.seen.clear();
        emit_engine_state();
        ASSERT_EQ(events_.snapshot().size(), 1u);
        EXPECT_EQ(events_.snapshot()[0].second, std::string(R"({"whisper":false,"formatter":")") + c.formatter + "\"}")
            << c.plan << " " << c.fast_up << c.quality_up;
        if (std::string(c.plan) == "none") {
            EXPECT_TRUE(probed.empty());
        } else if (std::string(c.plan) == "dual") {
            // Both servers are asked, fast first, also in the rows where the fast one is down.
            EXPECT_EQ(probed, (std::vector<LlmServer>{LlmServer::fast, LlmServer::quality}));
        }
    }
}

TEST(ThreadCount, EnvironmentWithinTheHardware) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // Read from the same affinity mask as the engine uses, so the expected values fit whatever
    // machine runs the test.
    const std::uint32_t available = static_cast<std::uint32_t>(CPU_COUNT(&set));
    struct Case {
        const char* value;
        std::uint32_t threads;
    };
    // With 8 CPUs the rows give 4, 1, 8, 2, 4, 4 and 1. A plus sign is accepted, while a leading
    // space or a word makes the value count as unset. Telling "+2" from " 2" takes at least three
    // CPUs; with two, both rows expect 2.
    const Case cases[] = {
        {nullptr, std::min<std::uint32_t>(available, 4)},
        {"0", 1},
        {"64", std::min<std::uint32_t>(available, 64)},
        {"+2", std::min<std::uint32_t>(available, 2)},
        {" 2", std::min<std::uint32_t>(available, 4)},
        {"two", std::min<std::uint32_t>(available, 4)},
        {"1", 1},
    };
    for (const Case& c : cases) {
        ScopedEnv env("QUILLOMAT_WHISPER_THREADS", c.value);
        EXPECT_EQ(whisper_thread_count(), c.threads) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace q::dictation
