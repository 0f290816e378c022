/*
 * Drives the preference setters against a store that saves to a real settings file, and checks
 * what comes back from disk. A usual test loads the store, calls a setter, then uses the fixture's
 * restart helper to drop the copy in memory and read the file again, so a value that was never
 * saved cannot pass. Refused input is judged by its error text and by comparing the file's text
 * from before and after. One test starts with no store loaded to show which setters then refuse,
 * and the last one blocks the save itself.
 */
#include "settings/setters.h"

#include <gtest/gtest.h>

#include <map>

#include "settings/settings_file.h"
#include "settings/store.h"
#include "settings/store_test_support.h"

namespace q::settings {
namespace {

using testing::StoreTest;

// Two speech models and one writing model.
ModelKindLookup fake_catalog() {
    // Static, so the returned lambda can use it without a capture after this function has ended.
    // std::less<> lets find take the string_view without building a string.
    static const std::map<std::string, std::string, std::less<>> kinds{
        {"whisper-base-en", "whisper"}, {"whisper-small", "whisper"}, {"gemma-3-1b", "formatter"}};
    return [](std::string_view id) -> std::optional<std::string> {
        auto it = kinds.find(id);
        // An unknown id gives no value, while a known id of the wrong kind still gives its kind;
        // the setters answer these two cases with different errors.
        if (it == kinds.end()) return std::nullopt;
        return it->second;
    };
}

// The program's next start reads the file again.
class SetterTest : public StoreTest {
  protected:
    // The copy in memory must go first, otherwise the snapshot could still show a change that
    // never reached the file. The store is loaded again on return, so a test can go on calling
    // setters.
    Settings after_restart() {
        reset_store_for_tests();
        load_settings();
        return settings_snapshot();
    }
};

TEST_F(SetterTest, LanguageRule) {
    struct Case {
        std::optional<std::string> sent;
        bool translate;
        std::optional<std::string> stored;
    };
    // "AUTO" and a blank text become null, and other texts are stored as sent, outer blanks
    // included. So " auto " is not trimmed down to the special word, and "autox" shows that the
    // whole text must match.
    const Case cases[] = {
        {"AUTO", true, std::nullopt}, {" auto ", false, " auto "},        {"   ", true, std::nullopt},
        {"de", true, "de"},           {std::nullopt, true, std::nullopt}, {" de", false, " de"},
        {"autox", false, "autox"},
    };
    load_settings();
    // The cases share one store and overwrite each other, so the null sent after "de" must really
    // clear the stored language.
    for (const Case& c : cases) {
        ASSERT_TRUE(set_language(c.sent, c.translate)) << c.sent.value_or("null");
        Settings s = after_restart();
        EXPECT_EQ(s.language, c.stored) << c.sent.value_or("null");
        EXPECT_EQ(s.translate, c.translate) << c.sent.value_or("null");
    }
}

TEST_F(SetterTest, CommandKeyIsNormalisedOrRefusedWithoutWriting) {
    load_settings();
    // Blanks and the tab are trimmed and the case is lowered before the key is compared and
    // stored.
    ASSERT_TRUE(set_command_key("  Right_Ctrl \t"));
    EXPECT_EQ(after_restart().commandKey, "right_ctrl");
    ASSERT_TRUE(set_command_key("RIGHT_SHIFT"));
    EXPECT_EQ(after_restart().commandKey, "right_shift");

    // Taken after the last accepted key, so the file holds "right_shift" while the refusals run.
    const std::string before = read_file(file());
    // The cleaned text must match a whole key name: an inner blank or one extra underscore is
    // enough to be refused, and an empty text does not fall back to the default.
    for (const char* bad : {"left_ctrl", "", "right shift", "right_ctrl_"}) {
        auto r = set_command_key(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "command key must be right_shift or right_ctrl");
    }
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(SetterTest, AppModeRulesAreTrimmedLowerCasedAndKeepDuplicates) {
    load_settings();
    // The exe is trimmed and lower-cased, but the activity is only trimmed, so " Journal " keeps
    // its capital. A rule with either side blank is dropped, which leaves two of the four, both
    // for "code.exe" and in the order sent.
    ASSERT_TRUE(set_app_mode_rules(
        {{" Code.EXE ", "Notes"}, {"   ", "email"}, {"slack", "  "}, {"code.exe", " Journal "}}));
    EXPECT_EQ(after_restart().appModeRules,
              (std::vector<AppRule>{{"code.exe", "Notes"}, {"code.exe", "Journal"}}));
    ASSERT_TRUE(set_app_mode_rules({}));
    EXPECT_TRUE(after_restart().appModeRules.empty()) << "the list is replaced whole";
}

TEST_F(SetterTest, CorrectionPairsAreTrimmedDeduplicatedAndRiskChecked) {
    load_settings();
    // Pairs that give only two texts start enabled and without an override, as CorrectionPair's
    // initialisers say.
    ASSERT_TRUE(set_correction_map({
        {"The", "the"},                   // equal ignoring ASCII case
        {" Kubernets ", " Kubernetes "},  // trimmed, kept
        {"kubernets", "k8s"},             // same from in another case: the first wins
        {"ÄHM", "ähm"},                   // only ASCII case is ignored in the equality test
        {"ähm", "um"},                    // the duplicate check folds all of Unicode
        {"", "x"},
        {"teh", "   "},
        {"the", "thee", true, false, std::nullopt},  // flagged: quarantined
        {"of", "off", true, true, "stale reason"},   // overridden: kept as sent, reason cleared
        {"quillomatt", "Quillomat", false, false, "common English word"},  // not flagged: reason cleared
        {"STORE", "Stor", true, false,
         std::nullopt},  // not judged, and the load's bad-word list plays no part
    }));
    // Eleven pairs go in and six come out, in the order sent. The dropped "The" pair does not
    // count as seen, or "the" to "thee" would be lost as a duplicate. Quarantine switches that
    // pair off and records a reason, while the override keeps "of" switched on. Clearing the
    // reason on "quillomatt" does not switch it back on.
    const std::vector<CorrectionPair> expected{
        {"Kubernets", "Kubernetes", true, false, std::nullopt},  {"ÄHM", "ähm", true, false, std::nullopt},
        {"the", "thee", false, false, "common English word"},    {"of", "off", true, true, std::nullopt},
        {"quillomatt", "Quillomat", false, false, std::nullopt}, {"STORE", "Stor", true, false, std::nullopt},
    };
    EXPECT_EQ(after_restart().correctionMap, expected);
}

TEST_F(SetterTest, VocabularyDropsBlankTermsAndKeepsOrderCaseAndDuplicates) {
    load_settings();
    // Terms are trimmed before they are stored, so the second and the last entry end up equal, and
    // both stay.
    ASSERT_TRUE(set_custom_vocabulary({"", "  Quillomat ", "   ", "kubectl", "Quillomat"}));
    EXPECT_EQ(after_restart().customVocabulary,
              (std::vector<std::string>{"Quillomat", "kubectl", "Quillomat"}));
}

TEST_F(SetterTest, DefaultActivityBlankBecomesNullOtherwiseUntouched) {
    load_settings();
    // Unlike the activity in an app rule, this text is not trimmed when it holds more than white
    // space.
    ASSERT_TRUE(set_default_activity(" email "));
    EXPECT_EQ(after_restart().defaultActivity, " email ");
    ASSERT_TRUE(set_default_activity("  \t"));
    EXPECT_EQ(after_restart().defaultActivity, std::nullopt);
    // Stores a value first, so that the null which follows has something to clear.
    ASSERT_TRUE(set_default_activity("notes"));
    ASSERT_TRUE(set_default_activity(std::nullopt));
    EXPECT_EQ(after_restart().defaultActivity, std::nullopt);
}

TEST_F(SetterTest, ModelSettersTakeOnlyKnownIdsOfTheirOwnKind) {
    load_settings();
    // Both slots get a valid id first, so a refusal that wrote or cleared something would show in
    // the file.
    ASSERT_TRUE(set_active_whisper_model("whisper-small", fake_catalog()));
    ASSERT_TRUE(set_active_formatter_model(std::string("gemma-3-1b"), fake_catalog()));
    const std::string before = read_file(file());

    struct Refusal {
        bool speech_setter;
        std::string id;
        std::string error;
    };
    // The first two ids exist but have the other kind. Ids are matched exactly, so a trailing
    // blank or another case makes an id unknown, and the error repeats it as sent.
    const Refusal refusals[] = {
        {true, "gemma-3-1b", "gemma-3-1b is not a speech model"},
        {false, "whisper-small", "whisper-small is not a writing model"},
        {true, "whisper-small ", "unknown model id: whisper-small "},
        {true, "Whisper-Small", "unknown model id: Whisper-Small"},
        {false, "nope", "unknown model id: nope"},
    };
    for (const Refusal& r : refusals) {
        Status s = r.speech_setter ? set_active_whisper_model(r.id, fake_catalog())
                                   : set_active_formatter_model(r.id, fake_catalog());
        ASSERT_FALSE(s) << r.id;
        EXPECT_EQ(s.error(), r.error);
    }
    EXPECT_EQ(read_file(file()), before) << "a refused id writes nothing";
    Settings s = after_restart();
    EXPECT_EQ(s.activeWhisper, "whisper-small");
    EXPECT_EQ(s.activeFormatter, "gemma-3-1b");
}

TEST_F(SetterTest, NullFormatterIsStoredWithoutAskingTheCatalog) {
    load_settings();
    ASSERT_TRUE(set_active_formatter_model(std::string("gemma-3-1b"), fake_catalog()));
    bool asked = false;
    // The spy knows no id at all, so a setter that did ask it would also fail with an unknown id.
    ModelKindLookup spy = [&asked](std::string_view) -> std::optional<std::string> {
        asked = true;
        return std::nullopt;
    };
    ASSERT_TRUE(set_active_formatter_model(std::nullopt, spy));
    EXPECT_FALSE(asked);
    EXPECT_EQ(after_restart().activeFormatter, std::nullopt);
}

TEST_F(SetterTest, EveryFlagSetterWritesItsOwnField) {
    // Pairs each setter with a pointer to the member it should change, so one loop can check them
    // all.
    struct FlagSetter {
        const char* name;
        Status (*set)(bool);
        bool Settings::*field;
    };
    const FlagSetter setters[] = {
        {"autoPromote", set_auto_promote, &Settings::autoPromote},
        {"verbatimMode", set_verbatim_mode, &Settings::verbatimMode},
        {"actionsEnabled", set_actions_enabled, &Settings::actionsEnabled},
        {"historyEnabled", set_history_enabled, &Settings::historyEnabled},
        {"autoUpdateCheck", set_auto_update_check, &Settings::autoUpdateCheck},
        {"personalizedFormatter", set_personalized_formatter, &Settings::personalizedFormatter},
        {"keepTranscriptOnClipboard", set_keep_transcript_on_clipboard, &Settings::keepTranscriptOnClipboard},
        {"learningEnabled", set_learning_enabled, &Settings::learningEnabled},
        {"keepMeetingAudio", set_keep_meeting_audio, &Settings::keepMeetingAudio},
    };
    load_settings();
    for (const FlagSetter& f : setters) {
        for (bool value : {true, false}) {
            // Taken anew in each round, because the settings keep what the earlier setters stored.
            Settings expected = settings_snapshot();
            expected.*f.field = !value;
            // The opposite value goes in first so that the second call has to make a change.
            // Without it, a setter that did nothing would pass whenever the wanted value was
            // already there, as with autoPromote, which starts false.
            ASSERT_TRUE(f.set(!value)) << f.name;
            ASSERT_TRUE(f.set(value)) << f.name;
            expected.*f.field = value;
            // Comparing the whole record also catches a setter wired to a second or a wrong field.
            EXPECT_EQ(after_restart(), expected) << f.name << " = " << value << ": only that field changes";
        }
    }
}

TEST_F(SetterTest, BeforeTheStoreIsLoaded) {
    // The refusals below depend on this state, so the test stops if the fixture hands over a
    // loaded store.
    ASSERT_FALSE(settings_loaded());
    // Their own checks come first.
    EXPECT_EQ(set_command_key("left_ctrl").error(), "command key must be right_shift or right_ctrl");
    EXPECT_EQ(set_active_whisper_model("nope", fake_catalog()).error(), "unknown model id: nope");
    EXPECT_EQ(set_active_formatter_model(std::string("nope"), fake_catalog()).error(),
              "unknown model id: nope");
    // Then the store's refusal.
    const std::vector<std::pair<const char*, Status>> refused{
        {"set_language", set_language("de", false)},
        {"set_command_key", set_command_key("right_ctrl")},
        {"set_app_mode_rules", set_app_mode_rules({{"code", "notes"}})},
        {"set_correction_map", set_correction_map({{"teh", "tea"}})},
        {"set_default_activity", set_default_activity("email")},
        {"set_custom_vocabulary", set_custom_vocabulary({"x"})},
        {"set_active_whisper_model", set_active_whisper_model("whisper-small", fake_catalog())},
        {"set_active_formatter_model", set_active_formatter_model(std::nullopt, fake_catalog())},
        {"set_verbatim_mode", set_verbatim_mode(true)},
        {"set_learning_enabled", set_learning_enabled(true)},
    };
    // The setters already ran while the list was built; this loop only looks at their answers.
    for (const auto& [name, status] : refused) {
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error(), "settings not initialized") << name;
    }
    // A refused call must not leave a file behind, not even one with defaults.
    EXPECT_FALSE(std::filesystem::exists(file()));
    // This one loads the store itself.
    ASSERT_TRUE(set_keep_meeting_audio(true));
    EXPECT_TRUE(settings_loaded());
    EXPECT_TRUE(after_restart().keepMeetingAudio);
}

TEST_F(SetterTest, FailedSaveIsReportedAndTheChangeStaysInMemory) {
    load_settings();
    // A folder where the save's temporary file goes: it cannot be opened for writing, even by root.
    std::filesystem::create_directories(dir() / "settings.json.tmp" / "blocker");
    // The error has to name the blocked path, so that the user can tell which file failed.
    Status s = set_verbatim_mode(true);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("settings.json.tmp"), std::string::npos) << s.error();
    // The record in memory is changed before the save and is not rolled back when the save fails.
    EXPECT_TRUE(settings_snapshot().verbatimMode);
    // The blocking folder has content, so a plain remove would fail.
    std::filesystem::remove_all(dir() / "settings.json.tmp");
    // A save writes the whole record, so changing another flag also carries the earlier
    // verbatimMode to disk.
    ASSERT_TRUE(set_history_enabled(false));
    Settings s2 = after_restart();
    EXPECT_TRUE(s2.verbatimMode) << "the next successful save writes the earlier change too";
    EXPECT_FALSE(s2.historyEnabled);
}

}  // namespace
}  // namespace q::settings
