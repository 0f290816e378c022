/*
 * Drives the settings store through its public functions against a scratch folder and compares
 * three views of one record: the snapshot in memory, the bytes of settings.json and the captured
 * error lines. A test prepares the file or the environment first and then calls load_settings,
 * because a load happens once until reset_store_for_tests clears the store. Tests that need
 * several loads repeat that reset inside a loop. The text expected on disk comes from
 * write_settings_json, so the comparisons follow the writer's layout.
 */
#include "settings/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "settings/settings_file.h"
#include "settings/store_test_support.h"

namespace q::settings {
namespace {

using testing::CapturedLog;
using testing::StoreTest;

// Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value, which does not
// compile in a function that returns a string.
std::string text_of(const Settings& s) {
    auto text = write_settings_json(s);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// With no settings.json the defaults take the same path as an old file: their version 0 is raised
// to 1 and saved during the load, so the file exists before any change is made.
TEST_F(StoreTest, FirstStartSavesTheDefaultsAsMigrated) {
    EXPECT_FALSE(settings_loaded());
    load_settings();
    ASSERT_TRUE(settings_loaded());
    Settings expected = default_settings();
    expected.settingsVersion = 1;
    EXPECT_EQ(settings_snapshot(), expected);
    EXPECT_EQ(read_file(file()), text_of(expected));
    // An absent file is a normal start, so the load must not reach move_aside, which logs.
    EXPECT_TRUE(log_.errors().empty());
}

// The file has no settingsVersion, which reads as 0 and triggers the quarantine. The three pairs
// cover its three outcomes: switched off with a reason, kept because of riskOverride, and left as
// it was.
TEST_F(StoreTest, PreMigrationFileIsQuarantinedOnceAndRewritten) {
    write_file(R"({"translate": true, "correctionMap": [
        {"from": " STORE ", "to": "Stor"},
        {"from": " STORE ", "to": "Stor", "riskOverride": true},
        {"from": "PRODUCTS", "to": "Products"}
    ], "unknownKey": 1})");
    load_settings();
    const Settings s = settings_snapshot();
    EXPECT_TRUE(s.translate);
    EXPECT_EQ(s.settingsVersion, 1u);
    ASSERT_EQ(s.correctionMap.size(), 3u);
    // After the two texts come enabled, riskOverride and quarantineReason.
    EXPECT_EQ(s.correctionMap[0], (CorrectionPair{" STORE ", "Stor", false, false, "known bad correction"}));
    EXPECT_EQ(s.correctionMap[1], (CorrectionPair{" STORE ", "Stor", true, true, std::nullopt}));
    EXPECT_EQ(s.correctionMap[2], (CorrectionPair{"PRODUCTS", "Products", true, false, std::nullopt}));
    EXPECT_EQ(read_file(file()), text_of(s)) << "the migrated record is saved, without the unknown key";
}

// At version 1 the load skips the migration, which is the one place where it saves. The pair must
// also stay enabled, as the quarantine belongs to the same step.
TEST_F(StoreTest, CurrentFileIsNotRewrittenAtStartUp) {
    // Compact on purpose: any save would change the layout.
    const std::string bytes =
        R"({"settingsVersion":1,"correctionMap":[{"from":"Store","to":"Stor","enabled":true,"riskOverride":false,"quarantineReason":null}]})";
    write_file(bytes);
    load_settings();
    const Settings s = settings_snapshot();
    ASSERT_EQ(s.correctionMap.size(), 1u);
    EXPECT_TRUE(s.correctionMap[0].enabled);
    EXPECT_EQ(s.correctionMap[0].quarantineReason, std::nullopt);
    EXPECT_EQ(read_file(file()), bytes);
}

TEST_F(StoreTest, UnusableFileIsMovedAsideWithItsBytes) {
    // The last case gives its length because a string built from the bare literal would end at the
    // leading zero byte and merely repeat the empty case.
    const std::string cases[] = {
        "{\"translate\": true",          // cut short
        "{\"translate\": true} junk",    // trailing content
        "\xEF\xBB\xBF{}",                // byte-order mark
        "{\"translate\": \"yes\"}",      // wrong type
        "",                              // empty file
        std::string("\x00\xff\x10", 3),  // not text at all
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        reset_store_for_tests();
        // Clearing the folder removes the file set aside by the previous case, so the count of one
        // below belongs to this case alone.
        std::filesystem::remove_all(dir());
        CapturedLog captured;
        log::set_sink(&captured);
        write_file(bytes);

        load_settings();

        const auto aside = set_aside_files();
        ASSERT_EQ(aside.size(), 1u);
        // Moving aside is a rename, so the user's bytes must survive unchanged, even when they are
        // not text.
        EXPECT_EQ(read_file(aside[0]), bytes);
        const auto errors = captured.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "[quillomat] settings.json could not be parsed; moved it aside to " +
                                 aside[0].filename().string() + " and started from the defaults");
        Settings expected = default_settings();
        expected.settingsVersion = 1;
        EXPECT_EQ(settings_snapshot(), expected);
        // The rename freed the path, so the defaults went through the migration and were saved
        // under the original name.
        EXPECT_EQ(read_file(file()), text_of(expected));
        // The local sink ends with this turn of the loop, so logging goes back to the fixture's
        // sink first.
        log::set_sink(&log_);
    }
}

// Before a load, an update returns before it runs the change, and a snapshot answers with fresh
// defaults. The folder is created only by the load, so it must not exist here.
TEST_F(StoreTest, NothingChangesBeforeTheLoad) {
    EXPECT_EQ(update_settings([](Settings& s) { s.translate = true; }), Status(fail("settings not initialized")));
    EXPECT_EQ(mark_first_run_complete(), Status(fail("settings not initialized")));
    EXPECT_EQ(settings_snapshot(), default_settings());
    EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(StoreTest, EveryWriterSavesTheWholeRecord) {
    load_settings();
    ASSERT_TRUE(mark_first_run_complete());
    ASSERT_TRUE(store_hide_from_screen_capture(true));
    // This writer returns nothing, so its effect shows only in the record: 5 + 7 gives the 12
    // expected below.
    add_corrections_applied(5);
    add_corrections_applied(7);
    ASSERT_TRUE(update_settings([](Settings& s) {
        s.commandKey = "right_ctrl";
        s.correctionMap.push_back({"teh", "the", true, false, std::nullopt});
    }));

    const Settings s = settings_snapshot();
    EXPECT_TRUE(s.firstRunComplete);
    EXPECT_TRUE(s.hideFromScreenCapture);
    EXPECT_EQ(s.correctionsApplied, 12u);
    EXPECT_EQ(s.commandKey, "right_ctrl");
    EXPECT_EQ(read_file(file()), text_of(s));
    // A finished save must leave no temporary file beside the real one.
    EXPECT_FALSE(std::filesystem::exists(dir() / "settings.json.tmp"));

    // A later process reads back what was saved.
    reset_store_for_tests();
    load_settings();
    EXPECT_EQ(settings_snapshot(), s);
}

// The stored count is 5 below the 64-bit maximum, so only 5 of the 100 are added. Plain addition
// would wrap round to 94.
TEST_F(StoreTest, CorrectionCountSaturatesInsteadOfWrapping) {
    write_file(R"({"settingsVersion": 1, "correctionsApplied": 18446744073709551610})");
    load_settings();
    add_corrections_applied(100);
    EXPECT_EQ(settings_snapshot().correctionsApplied, 18446744073709551615u);
}

// Three ways to have no folder: both variables unset, both set but ignored (empty HOME, relative
// XDG_DATA_HOME), and an XDG_DATA_HOME that names a regular file, under which no folder can be
// made.
TEST_F(StoreTest, UnavailableDataFolderKeepsChangesInMemory) {
    struct Case {
        std::optional<std::string> home, xdg;
        std::string line_start;
    };
    const std::string blocker = (root_ / "a-file").string();
    const Case cases[] = {
        {std::nullopt, std::nullopt, "[quillomat] settings dir unavailable: unknown path"},
        {"", "relative/data", "[quillomat] settings dir unavailable: unknown path"},
        {std::nullopt, blocker, "[quillomat] settings dir unavailable: "},
    };
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // first load.
    std::ofstream(blocker) << "not a folder";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line_start);
        reset_store_for_tests();
        CapturedLog captured;
        log::set_sink(&captured);
        // An unset variable and an empty one are different inputs, so an absent value unsets the
        // name instead of storing "".
        for (auto [name, value] : {std::pair{"HOME", c.home}, std::pair{"XDG_DATA_HOME", c.xdg}}) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }

        load_settings();
        ASSERT_TRUE(settings_loaded());
        EXPECT_EQ(settings_snapshot(), default_settings()) << "no migration without a folder";
        // Without a path the update changes memory, skips the save and still reports success.
        EXPECT_TRUE(update_settings([](Settings& s) { s.language = "fr"; }));
        EXPECT_EQ(settings_snapshot().language, "fr");

        const auto errors = captured.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with(c.line_start)) << errors[0];
        // The third case pins only the start of the line, since the reason comes from the system.
        // This makes sure that some reason follows it.
        EXPECT_GT(errors[0].size(), std::string("[quillomat] settings dir unavailable: ").size());
        log::set_sink(&log_);
    }
    // The fixture's own folders must stay absent, which shows that the load did not fall back to
    // them.
    EXPECT_FALSE(std::filesystem::exists(root_ / "data"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "home"));
}

// Contrasts with update_settings_or_undo: here a failed save leaves the change in the record.
TEST_F(StoreTest, FailedSaveKeepsTheChangeForTheNextSave) {
    load_settings();
    // A non-empty folder where settings.json should be makes the replacing rename fail.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "blocker");

    auto st = update_settings([](Settings& s) { s.language = "nl"; });
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("settings.json"), std::string::npos) << st.error();
    EXPECT_EQ(settings_snapshot().language, "nl");

    // With the obstacle gone, the next save writes the whole record, so "nl" reaches the file
    // together with the new change.
    std::filesystem::remove_all(file());
    ASSERT_TRUE(update_settings([](Settings& s) { s.translate = true; }));
    auto saved = parse_settings(read_file(file()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->language, "nl");
    EXPECT_TRUE(saved->translate);
}

TEST_F(StoreTest, DataFolderFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> home, xdg, expected;
    };
    // The columns are HOME, XDG_DATA_HOME and the expected folder. An absolute XDG_DATA_HOME wins;
    // an unset, empty or relative one falls back to HOME, and without a usable HOME there is no
    // folder.
    const Case cases[] = {
        {"/h", "/x", "/x/com.quillomat.app"},
        {"/h", std::nullopt, "/h/.local/share/com.quillomat.app"},
        {"/h", "", "/h/.local/share/com.quillomat.app"},
        {"/h", "rel", "/h/.local/share/com.quillomat.app"},
        {std::nullopt, "/x", "/x/com.quillomat.app"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        for (auto [name, value] : {std::pair{"HOME", c.home}, std::pair{"XDG_DATA_HOME", c.xdg}}) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
        // The environment is read anew on each call, so this loop needs no store reset.
        auto got = data_dir();
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected)
            << c.home.value_or("(unset)") << " " << c.xdg.value_or("(unset)");
    }
}

// Four writers make 40 updates each while two readers take snapshots, so the final count must be
// 160 with no term lost.
TEST_F(StoreTest, ConcurrentUpdatesAndSnapshotsLoseNothing) {
    load_settings();
    constexpr int kWriters = 4;
    constexpr int kUpdates = 40;
    std::atomic<bool> stop{false};
    // Threads only count their failures; the main thread judges the total after joining them.
    std::atomic<int> failures{0};

    // Readers check that every snapshot is a consistent record: the count always matches the list.
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Settings s = settings_snapshot();
                if (s.correctionsApplied != s.customVocabulary.size()) failures.fetch_add(1);
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kUpdates; ++i) {
                // Both fields change inside one call and therefore under one lock. Split into two
                // updates, a reader could see the count without its term.
                auto st = update_settings([&](Settings& s) {
                    s.correctionsApplied += 1;
                    s.customVocabulary.push_back(std::to_string(w) + ":" + std::to_string(i));
                });
                if (!st) failures.fetch_add(1);
            }
        });
    }
    for (auto& t : writers) t.join();
    // The readers stop only after the writers are joined, so they keep checking throughout the
    // writes.
    stop.store(true);
    for (auto& t : readers) t.join();

    EXPECT_EQ(failures.load(), 0);
    const Settings s = settings_snapshot();
    EXPECT_EQ(s.correctionsApplied, static_cast<std::uint64_t>(kWriters * kUpdates));
    // Each writer's terms are all there, in the order that writer made them.
    for (int w = 0; w < kWriters; ++w) {
        // Terms of different writers may interleave, so the scan follows one writer at a time:
        // "2:0" must come before "2:1", whatever lies between.
        int next = 0;
        for (const std::string& term : s.customVocabulary) {
            if (term.starts_with(std::to_string(w) + ":")) {
                EXPECT_EQ(term, std::to_string(w) + ":" + std::to_string(next));
                ++next;
            }
        }
        EXPECT_EQ(next, kUpdates) << "writer " << w;
    }
    // Saves run under the same lock as the changes, so the last one must hold all updates. An
    // older record written late would show up here.
    auto saved = parse_settings(read_file(file()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, s);
}

}  // namespace
}  // namespace q::settings
