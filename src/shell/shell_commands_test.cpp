/*
 * Runs the command bodies against a temporary settings store and services that only write down
 * their names. The list of steps then shows which services ran and in what order, and an empty
 * list shows that a failure stopped the command early. Where a saved value matters, the store is
 * reset so that the next read has to come from the file.
 */
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "settings/settings_file.h"
#include "models/model_check.h"
#include "settings/store.h"
#include "settings/store_test_support.h"
#include "shell/command_table.h"

namespace q::shell {
namespace {

// The lambdas capture this and append to steps_, which is empty again for each test because the
// fixture is built anew.
class ShellCommandTest : public settings::testing::StoreTest {
  protected:
    ShellCommandTest() {
        services_.load_engine = [this] { steps_.push_back("load_engine"); };
        services_.hide_window = [this](const std::string& w) { steps_.push_back("hide " + w); };
        // Records the setting as it stands at the moment of the call, which shows whether the save
        // came first.
        services_.apply_capture_exclusion = [this] {
            steps_.push_back(std::string("apply ") +
                             (settings::settings_snapshot().hideFromScreenCapture ? "hidden" : "shown"));
        };
        services_.restart = [this] { steps_.push_back("restart"); };
    }
    // Collects log lines so that a test can compare them; the flag that comes with each line is
    // ignored.
    struct Lines : log::Sink {
        std::vector<std::string> out;
        void line(bool, std::string_view text) override { out.emplace_back(text); }
    };

    ShellServices services_;
    std::vector<std::string> steps_;
};

TEST_F(ShellCommandTest, CompleteSetupMarksStartsHidesAndLogsInThatOrder) {
    settings::load_settings();
    Lines lines;
    log::set_sink(&lines);
    auto r = complete_setup(services_);
    // Put back before the first ASSERT, which returns from the test on failure and would leave the
    // log pointing at a dead local.
    log::set_sink(&log_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json::Value(nullptr));
    EXPECT_EQ(steps_, (std::vector<std::string>{"load_engine", "hide manager"}));
    EXPECT_EQ(lines.out, (std::vector<std::string>{"[quillomat] setup complete; dictation enabled"}));
    // get_setup_state loads only when the store is empty, so without this reset it would answer
    // from memory.
    settings::reset_store_for_tests();
    EXPECT_TRUE(get_setup_state().at("firstRunComplete").get<bool>()) << "read back from the file";
}

// Covers two ways to fail, a store never loaded and a file that cannot be written, and expects
// neither to reach a service or the success line.
TEST_F(ShellCommandTest, CompleteSetupThatCannotSaveStartsNothing) {
    Lines lines;
    log::set_sink(&lines);
    auto unloaded = complete_setup(services_);
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error(), "settings not initialized");

    settings::load_settings();
    // A directory with something in it takes the name of the temporary file, so the file cannot be
    // created and a plain remove does not clear the way.
    std::filesystem::create_directories(dir() / "settings.json.tmp" / "blocker");
    auto unsaved = complete_setup(services_);
    log::set_sink(&log_);
    ASSERT_FALSE(unsaved);
    EXPECT_NE(unsaved.error().find("settings.json.tmp"), std::string::npos) << unsaved.error();
    EXPECT_TRUE(steps_.empty()) << "no engine, no hide";
    EXPECT_TRUE(lines.out.empty());
}

// An empty std::function stands for the absent window; calling it untested would throw
// std::bad_function_call.
TEST_F(ShellCommandTest, CompleteSetupWithoutTheManagerWindowStillStartsTheEngine) {
    settings::load_settings();
    services_.hide_window = nullptr;
    ASSERT_TRUE(complete_setup(services_));
    EXPECT_EQ(steps_, (std::vector<std::string>{"load_engine"}));
}

TEST_F(ShellCommandTest, SetupStateLoadsTheFileWhenTheStoreIsEmpty) {
    settings::Settings s = settings::default_settings();
    s.settingsVersion = 1;
    s.firstRunComplete = true;
    write_file(*settings::write_settings_json(s));
    // Checks the starting point: if the store were loaded already, the next call would not prove
    // that the file is read.
    ASSERT_FALSE(settings::settings_loaded());
    EXPECT_EQ(get_setup_state(), json::Value::parse(R"({"firstRunComplete":true,"modelProblem":null})"));
    EXPECT_TRUE(settings::settings_loaded());

    models::set_model_problem(models::ModelProblem{"whisper-base-en", "It needs replacing."});
    EXPECT_EQ(get_setup_state(),
              json::Value::parse(
                  R"({"firstRunComplete":true,"modelProblem":{"id":"whisper-base-en","message":"It needs replacing."}})"));
    // The problem is kept outside the fixture, so it is cleared here for the tests that follow.
    models::set_model_problem(std::nullopt);
}

// The first call fails before the store is loaded and must not touch the windows. The two that
// follow switch on and then off, so the recorded words show each new value in place before it is
// applied.
TEST_F(ShellCommandTest, HideFromScreenCaptureStoresThenApplies) {
    auto unloaded = set_hide_from_screen_capture(services_, true);
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error(), "settings not initialized");
    EXPECT_TRUE(steps_.empty()) << "the windows keep their setting";

    settings::load_settings();
    ASSERT_TRUE(set_hide_from_screen_capture(services_, true));
    ASSERT_TRUE(set_hide_from_screen_capture(services_, false));
    EXPECT_EQ(steps_, (std::vector<std::string>{"apply hidden", "apply shown"}));
    settings::reset_store_for_tests();
    settings::load_settings();
    EXPECT_FALSE(settings::settings_snapshot().hideFromScreenCapture);
}

// The pending version lives as long as the process, so the null answer has to be checked before
// the first store. The second store shows that a newer version replaces the older one.
TEST_F(ShellCommandTest, ConstantAndPendingAnswers) {
    EXPECT_EQ(json::write_compact(macos_permissions()), R"({"isMacos":false,"accessibility":true})");
    EXPECT_EQ(get_pending_update(), json::Value(nullptr));
    store_pending_update("0.2.0");
    EXPECT_EQ(get_pending_update(), json::Value("0.2.0"));
    store_pending_update("0.3.1");
    EXPECT_EQ(get_pending_update(), json::Value("0.3.1"));
}

// Goes through the command table and not the body alone: restart_app returns a null value, yet the
// table must not pass it on as an answer.
TEST_F(ShellCommandTest, RestartIsNeverAnswered) {
    CommandTable table = command_table(services_);
    int answers = 0;
    ASSERT_TRUE(invoke_handler(table, CommandCall{"restart_app", json::Value::object(), "manager"},
                               [&answers](const Result<json::Value>&) { ++answers; }));
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(steps_, (std::vector<std::string>{"restart"}));
}

}  // namespace
}  // namespace q::shell
