// The program's own start-up wiring of the learning subsystem, taken from main.cpp itself.
#define QUILLOMAT_NO_MAIN
#include "main.cpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "learning/test_fixture.h"

namespace q::learning {
namespace {

using namespace q::learning::testing;

// Differs from the raw and pasted text of the labelled sample, so a match shows the target came
// from the label line.
const std::string kTarget = "The words the user wanted here.";

// Runs the wiring of main.cpp against a scratch store. startup_hooks is called for the services it
// installs; the hooks it returns are dropped, so after_setup starts no threads and each test calls
// the housekeeping itself.
class StartupWiring : public ScratchStore {
  protected:
    void SetUp() override {
        ScratchStore::SetUp();
        reset_formatter_examples_for_tests();
        (void)startup::startup_hooks();
    }
    void TearDown() override {
        // The installed source and refresh are process-wide, so they are taken out here; later
        // tests in the same binary would otherwise still reach them.
        formatting::set_formatter_examples_source(nullptr);
        set_refresh_formatter_examples(nullptr);
        reset_formatter_examples_for_tests();
        ScratchStore::TearDown();
    }
    // 45 unlabelled clips and one labelled, qualifying sample older than all of them.
    void store_with_clips() {
        const std::string labelled = "1700000000000";
        std::string log = dictation_json(labelled, "so this is it", "x", 1) + "\n";
        log += label_json(labelled, "fixed", &kTarget) + "\n";
        for (const auto& id : ids(1700000000100, 45)) {
            log += dictation_json(id, "raw", "x", 2) + "\n";
            touch_clip(id + ".wav");
        }
        touch_clip(labelled + ".wav");
        write_log(log);
    }
};

TEST_F(StartupWiring, HousekeepingPrunesAndWarmsTheCacheForTheFormatter) {
    personalised(true);
    store_with_clips();

    startup::run_startup_housekeeping();

    // 46 clips went in and 41 remain: five were pruned, yet the labelled one stays although it is
    // the oldest.
    EXPECT_EQ(audio_entries().size(), 41u);
    EXPECT_TRUE(audio_entries().contains("1700000000000.wav"));
    const auto pairs = formatting::formatter_examples(2);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].raw, "so this is it");
    EXPECT_EQ(pairs[0].target, kTarget);
}

TEST_F(StartupWiring, SwitchOffAtStartLeavesTheCacheUnbuiltUntilADictationIsLogged) {
    personalised(false);
    store_with_clips();

    startup::run_startup_housekeeping();
    EXPECT_EQ(audio_entries().size(), 41u) << "pruning does not depend on the switch";

    personalised(true);
    EXPECT_TRUE(formatting::formatter_examples(2).empty());

    // Logging a dictation with the switch on refreshes the cache through the installed hook.
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.learningEnabled = false;
        s.historyEnabled = true;
    }));
    // History alone lets log_dictation go on to the refresh, and with learning off no clip is
    // written. The new dictation has no label, so the older one is still the only pair.
    log_dictation(DictationEntry{std::nullopt, "one two three", "x", "x", 1.0f, {}, 16000});
    const auto pairs = formatting::formatter_examples(2);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].target, kTarget);
}

}  // namespace
}  // namespace q::learning
