#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "models/catalog.h"
#include "settings/records.h"
#include "settings/settings_file.h"
#include "settings/store.h"
#include "settings/store_test_support.h"
#include "shell/command_table.h"
#include "support/poll.h"

namespace q::shell {
namespace {

namespace fs = std::filesystem;

// Every command of the front end with its arguments in extraction order, as the front end sends them. The
// table under test may lack commands whose bodies are not built yet, never add to them.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& documented() {
    // Each row maps a command to pairs of key and kind, the kind in the words of kind_word. The
    // order of the pairs matters: reading stops at the first failure, so the tests expect that
    // argument's key in the text.
    static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> rows{
        {"restart_app", {}},
        {"complete_setup", {}},
        {"get_setup_state", {}},
        {"macos_permissions", {}},
        {"desktop_session", {}},  // this platform's own: the session kind and what it cannot do
        {"set_hide_from_screen_capture", {{"hidden", "flag"}}},
        {"get_pending_update", {}},
        {"run_diagnostics", {}},
        {"check_for_update", {}},
        {"install_update", {}},
        {"get_preferences", {}},
        {"set_actions_enabled", {{"enabled", "flag"}}},
        {"set_active_formatter_model", {{"id", "optional text"}}},
        {"set_active_whisper_model", {{"id", "text"}}},
        {"set_app_mode_rules", {{"rules", "rules"}}},
        {"set_auto_promote", {{"enabled", "flag"}}},
        {"set_auto_update_check", {{"enabled", "flag"}}},
        {"set_command_key", {{"key", "text"}}},
        {"set_correction_map", {{"pairs", "pairs"}}},
        {"set_custom_vocabulary", {{"terms", "text list"}}},
        {"set_default_activity", {{"activity", "optional text"}}},
        {"set_history_enabled", {{"enabled", "flag"}}},
        {"set_keep_meeting_audio", {{"enabled", "flag"}}},
        {"set_keep_transcript_on_clipboard", {{"enabled", "flag"}}},
        {"set_language", {{"language", "optional text"}, {"translate", "flag"}}},
        {"set_learning_enabled", {{"enabled", "flag"}}},
        {"set_personalized_formatter", {{"enabled", "flag"}}},
        {"set_verbatim_mode", {{"enabled", "flag"}}},
        {"revert_promotion", {{"from", "text"}}},
        {"start_mic_test", {}},
        {"reformat_text", {{"raw", "text"}, {"activity", "text"}}},
        {"list_catalog", {}},
        {"list_installed", {}},
        {"get_active_models", {}},
        {"recommended_tier", {}},
        {"download_model", {{"id", "text"}}},
        {"cancel_download", {{"id", "text"}}},
        {"delete_model", {{"id", "text"}}},
        {"start_meeting", {}},
        {"stop_meeting", {}},
        {"cancel_meeting", {}},
        {"delete_meeting", {{"id", "text"}}},
        {"get_meeting", {{"id", "text"}}},
        {"get_meeting_state", {}},
        {"list_meetings", {}},
        {"retry_meeting_summary", {{"id", "text"}}},
        {"show_meeting_folder", {{"id", "text"}}},  // this platform's own: the folder that holds a meeting's audio
        {"label_sample", {{"id", "text"}, {"verdict", "text"}, {"text", "optional text"}}},
        {"list_samples", {}},
        {"audio_stats", {}},
        {"wipe_samples", {}},
        {"mine_correction_pairs", {}},
        {"mine_dictionary_suggestions", {}},
        {"evaluate_correction_suggestions", {}},
        {"run_learning_pass", {}},
        {"get_learning_log", {}},
    };
    return rows;
}

// Puts a spec's kind into the words of the list above. The "?" at the end matches no row, so a
// kind without a word here fails the comparison with the table.
std::string kind_word(ArgKind k) {
    switch (k) {
        case ArgKind::text:
            return "text";
        case ArgKind::optional_text:
            return "optional text";
        case ArgKind::flag:
            return "flag";
        case ArgKind::text_list:
            return "text list";
        case ArgKind::app_rules:
            return "rules";
        case ArgKind::correction_pairs:
            return "pairs";
    }
    return "?";
}

// A value of the right kind, for the arguments a case does not look at.
json::Value good_value(const std::string& kind) {
    // The "x" at the end serves both text kinds. A body might not accept it, but that does not
    // matter: another argument of the same call is wrong, so the body never runs.
    if (kind == "flag") return true;
    if (kind == "text list") return json::Value::array({"x"});
    if (kind == "rules") return json::Value::parse(R"([{"exe":"code","activity":"notes"}])");
    if (kind == "pairs") return json::Value::parse(R"([{"from":"teh","to":"tea"}])");
    return "x";
}

// Wrong values and how the reason describes them.
struct Wrong {
    json::Value value;
    // The value as json::describe is expected to word it, placed in the middle of the expected
    // rejection.
    std::string described;
};
// The first three values, an object and two numbers, fit none of the kinds. The rest depend on the
// kind and are near misses that must not be converted.
std::vector<Wrong> wrong_values(const std::string& kind) {
    std::vector<Wrong> out{
        {json::Value::object(), "map"}, {12, "integer `12`"}, {-1.5, "floating point `-1.5`"}};
    // For an optional text null is a good value, so it counts as wrong for the other kinds only.
    if (kind != "optional text") out.push_back({nullptr, "null"});
    if (kind == "flag") {
        // A flag sent as the word "true" is still a string and is not turned into a boolean.
        out.push_back({"true", "string \"true\""});
        out.push_back({json::Value::array(), "sequence"});
    } else if (kind == "text" || kind == "optional text") {
        out.push_back({false, "boolean `false`"});
        // A list of one text is not unwrapped into the text.
        out.push_back({json::Value::array({"x"}), "sequence"});
    } else {
        // A text with a comma is not split into a list.
        out.push_back({"a,b", "string \"a,b\""});
        out.push_back({true, "boolean `true`"});
    }
    return out;
}

// The phrase the dispatcher uses for the kind. An optional text is described as a string too,
// though null would also do.
std::string wanted(const std::string& kind) {
    if (kind == "flag") return "a boolean";
    if (kind == "text" || kind == "optional text") return "a string";
    return "a sequence";
}

// Shared by a test and the answer callback, which for an async entry runs on another thread; the
// mutex guards both fields. Tests hold it through a shared_ptr, so an answer that comes after the
// test has given up still finds live memory.
struct Captured {
    std::mutex mu;
    int calls = 0;
    // Two layers: an empty optional means no answer yet, while a Result inside it is an answer,
    // either a value or an error.
    std::optional<Result<json::Value>> outcome;
};

class DispatcherTest : public settings::testing::StoreTest {
  protected:
    void SetUp() override {
        // The base class goes first, because the paths below start from its root_.
        StoreTest::SetUp();
        const fs::path res = root_ / "res";
        fs::create_directories(res / "catalog");
        // One speech model and one writing model, enough to check that each setter refuses the
        // other kind. The stream is a temporary, so the file is complete and closed when the
        // statement ends.
        std::ofstream(res / "catalog" / "models.json")
            << R"({"catalogVersion":1,"models":[)"
            << R"({"id":"whisper-small","kind":"whisper","tier":"fast","displayName":"S","fileName":"ggml-small.bin",)"
            << R"("url":"u","sizeBytes":1,"sha256":"00","minRamBytes":1},)"
            << R"({"id":"gemma-3-1b","kind":"formatter","tier":"fast","displayName":"G","fileName":"g.gguf",)"
            << R"("url":"u","sizeBytes":1,"sha256":"00","minRamBytes":1}]})";
        ::setenv("QUILLOMAT_RESOURCE_DIR", res.c_str(), 1);
        // Comes after the file and the variable are in place, so that the next use of the catalog
        // finds this directory.
        models::reset_catalog_for_tests();
        ShellServices services;
        services.load_engine = [this] { ++engine_loads_; };
        services.hide_window = [this](const std::string& w) { hidden_.push_back(w); };
        services.apply_capture_exclusion = [this] { ++capture_applied_; };
        services.restart = [this] { ++restarts_; };
        table_ = command_table(services);
    }
    void TearDown() override {
        // Done again so that the small catalog does not stay behind for other tests in the
        // process. The base class is torn down last, the reverse of the set-up.
        models::reset_catalog_for_tests();
        ::unsetenv("QUILLOMAT_RESOURCE_DIR");
        StoreTest::TearDown();
    }

    // Runs a synchronous command and gives how it was answered; nothing when it was not answered.
    std::optional<Result<json::Value>> call(const std::string& name, std::optional<json::Value> args) {
        // Held by a shared_ptr that the callback copies, so the callback never depends on this
        // function's locals.
        auto captured = std::make_shared<Captured>();
        bool handled = invoke_handler(table_, CommandCall{name, std::move(args), "manager"},
                                      [captured](const Result<json::Value>& r) {
                                          std::lock_guard lock(captured->mu);
                                          ++captured->calls;
                                          captured->outcome = r;
                                      });
        EXPECT_TRUE(handled) << name;
        std::lock_guard lock(captured->mu);
        // None is allowed as well as one, since a restarting command that succeeds gives no
        // answer.
        EXPECT_LE(captured->calls, 1) << name << " answered more than once";
        return captured->outcome;
    }
    // Gives the error text. When the call was not rejected it gives a text in parentheses instead,
    // so a failed comparison shows what happened rather than reading an error that is not there.
    std::string rejection(const std::string& name, std::optional<json::Value> args) {
        auto r = call(name, std::move(args));
        if (!r) return "(no answer)";
        if (*r) return "(resolved " + json::write_compact(**r) + ")";
        return r->error();
    }

    CommandTable table_;
    int engine_loads_ = 0;
    int capture_applied_ = 0;
    int restarts_ = 0;
    std::vector<std::string> hidden_;
};

// The check runs one way: what the table holds must be documented with the same keys, kinds and
// order, while a documented command may be absent. The list of names further down sets the minimum
// that has to be there.
TEST_F(DispatcherTest, TableHoldsOnlyDocumentedCommandsWithTheirArguments) {
    std::set<std::string> seen;
    for (const CommandEntry& e : table_) {
        // find_entry stops at the first match, so invoke_handler would never reach a second entry
        // of the same name.
        EXPECT_TRUE(seen.insert(e.name).second) << e.name << " twice";
        auto row = documented().find(e.name);
        // ASSERT, because the row is dereferenced below.
        ASSERT_NE(row, documented().end()) << e.name;
        std::vector<std::pair<std::string, std::string>> args;
        for (const ArgSpec& a : e.args) args.emplace_back(a.key, kind_word(a.kind));
        EXPECT_EQ(args, row->second) << e.name;
    }
    // The bodies this build has: the settings, the shell's own, the models that do not download, the
    // microphone test and restyling.
    for (const char* name :
         {"get_preferences", "set_language", "set_keep_meeting_audio", "revert_promotion", "complete_setup",
          "get_setup_state", "macos_permissions", "restart_app", "set_hide_from_screen_capture",
          "get_pending_update", "list_catalog", "delete_model", "start_mic_test", "reformat_text",
          "mine_correction_pairs", "mine_dictionary_suggestions", "evaluate_correction_suggestions",
          "run_learning_pass", "get_learning_log",
          "start_meeting", "stop_meeting", "cancel_meeting", "delete_meeting", "get_meeting", "get_meeting_state",
          "list_meetings", "retry_meeting_summary", "show_meeting_folder"}) {
        EXPECT_TRUE(seen.contains(name)) << name;
    }
}

TEST_F(DispatcherTest, EveryArgumentFailureOfEveryCommandHasItsExactText) {
    // The store is loaded so that a setter reached by mistake would really change something.
    // Unloaded, it would only report an error, and the comparison at the end could not tell.
    settings::load_settings();
    const std::string file_before = read_file(file());
    const settings::Settings before = settings::settings_snapshot();
    int checked = 0;
    for (const CommandEntry& e : table_) {
        const auto& args = documented().at(e.name);
        // With no argument there is none to name; the next test covers these commands.
        if (args.empty()) continue;
        SCOPED_TRACE(e.name);
        const std::string c = e.name;
        // Raw bytes: the first argument fails, whatever its kind.
        EXPECT_EQ(rejection(c, std::nullopt), "invalid args `" + args[0].first + "` for command `" + c +
                                                  "`: command " + c + " expected a value for key " +
                                                  args[0].first + " but the IPC call used a bytes payload");
        ++checked;
        // Missing keys: an object without them counts as missing every key; an optional text is null then, so
        // the first required argument is named.
        std::optional<std::string> first_required;
        // An optional text that is left out is read as null and passes, so the search skips it.
        // For set_language that leads past language to translate.
        for (const auto& [key, kind] : args) {
            if (kind != "optional text") {
                first_required = key;
                break;
            }
        }
        // Empty when the optional texts are all there is, as for set_default_activity. An object
        // without the key is then a valid call and would run the body.
        if (first_required) {
            // The second payload has keys that differ from real ones only in case. Keys are
            // compared exactly, so it counts as having none of them.
            for (const json::Value& payload :
                 {json::Value::object(), json::Value{{"Enabled", true}, {"ID", "x"}, {"KEY", "x"}}}) {
                EXPECT_EQ(rejection(c, payload), "invalid args `" + *first_required + "` for command `" + c +
                                                     "`: command " + c + " missing required key " +
                                                     *first_required)
                    << json::write_compact(payload);
                ++checked;
            }
        }
        // Wrong types, one argument at a time, with good values for the others.
        for (std::size_t i = 0; i < args.size(); ++i) {
            // set_language, for example, makes eleven calls: five wrong values for its optional
            // text and six for its flag.
            for (const Wrong& w : wrong_values(args[i].second)) {
                json::Value payload = json::Value::object();
                for (std::size_t j = 0; j < args.size(); ++j) {
                    // Only argument i is wrong, so the reason has to name it even when it is not
                    // the first. With a bad translate, language is read without complaint before
                    // it.
                    payload[args[j].first] = j == i ? w.value : good_value(args[j].second);
                }
                EXPECT_EQ(rejection(c, payload), "invalid args `" + args[i].first + "` for command `" + c +
                                                     "`: invalid type: " + w.described + ", expected " +
                                                     wanted(args[i].second))
                    << json::write_compact(payload);
                ++checked;
            }
        }
    }
    // A loop over an empty or nearly empty table would pass without checking much; this count
    // would not.
    EXPECT_GT(checked, 100);
    EXPECT_EQ(settings::settings_snapshot(), before) << "a rejected call changes nothing";
    // The file is compared as text, so a rewrite with the same values in another layout would show
    // as well.
    EXPECT_EQ(read_file(file()), file_before);
}

// Arguments that are not an object are refused by every command, the ones that read nothing included: read as
// "every key missing", they would clear an optional setting or run a command nobody asked for properly.
TEST_F(DispatcherTest, ArgumentsThatAreNotAnObjectAreRefusedByEveryCommand) {
    settings::load_settings();
    // The three optional settings get a value first. A payload read as having no keys would clear
    // them, and the comparison at the end would see it.
    ASSERT_TRUE(call("set_language", json::Value{{"language", "de"}, {"translate", true}})->has_value());
    ASSERT_TRUE(call("set_default_activity", json::Value{{"activity", "email"}})->has_value());
    ASSERT_TRUE(call("set_active_formatter_model", json::Value{{"id", "gemma-3-1b"}})->has_value());
    const std::string file_before = read_file(file());
    const settings::Settings before = settings::settings_snapshot();
    // JSON null is a payload in its own right and differs from std::nullopt, which stands for raw
    // bytes. An object inside a list is not taken out of it.
    const std::vector<Wrong> not_objects{{5, "integer `5`"},
                                         {"x", "string \"x\""},
                                         {json::Value::array(), "sequence"},
                                         {json::Value::array({json::Value::object()}), "sequence"},
                                         {nullptr, "null"},
                                         {false, "boolean `false`"}};
    for (const CommandEntry& e : table_) {
        SCOPED_TRACE(e.name);
        for (const Wrong& w : not_objects) {
            const std::string reason =
                "command " + e.name + " expected an object of arguments, got " + w.described;
            // A command with arguments fails at its first one, so read_arguments puts that key and
            // the command in front. A command without any gives the bare reason.
            EXPECT_EQ(rejection(e.name, w.value),
                      e.args.empty()
                          ? reason
                          : "invalid args `" + e.args[0].key + "` for command `" + e.name + "`: " + reason);
        }
        // Raw bytes sent to commands with arguments are covered by the test before, where the text
        // is a different one.
        if (e.args.empty()) {
            EXPECT_EQ(rejection(e.name, std::nullopt),
                      "command " + e.name + " takes JSON arguments, not bytes");
        }
    }
    EXPECT_EQ(settings::settings_snapshot(), before);
    EXPECT_EQ(read_file(file()), file_before);
    // The counters only go up, so a sum of zero means that none of these three services was
    // called.
    EXPECT_EQ(engine_loads_ + restarts_ + capture_applied_, 0);
}

// Every text and list a command takes has a bound; one over it refuses the whole call with a reason that
// quotes only the start of what was sent, and one at the bound is read.
TEST_F(DispatcherTest, SizesOverTheirBoundsAreRefusedWhole) {
    settings::load_settings();
    const std::string file_before = read_file(file());
    const settings::Settings before = settings::settings_snapshot();
    auto text = [](std::size_t n) { return std::string(n, 'a'); };
    // A text of n + 1 "a"s, of which 40 are quoted.
    auto too_long = [](std::size_t n) {
        // n is the bound and the text is one longer. For a bound of 35 the 36 characters are
        // quoted whole; for 64 the 65 are cut to 40 and an ellipsis follows.
        const std::string quoted = n + 1 > 40 ? std::string(40, 'a') + "…" : std::string(n + 1, 'a');
        return "too long (at most " + std::to_string(n) + " characters): \"" + quoted + "\"";
    };
    auto pairs = [](std::size_t n, const std::string& from, const std::string& to) {
        json::Value list = json::Value::array();
        // The index makes each from text different and also longer: 501 characters become 502 with
        // the "0". The expected reason stays the same, since only the first 40 are quoted.
        for (std::size_t i = 0; i < n; ++i) list.push_back({{"from", from + std::to_string(i)}, {"to", to}});
        return list;
    };
    auto rules = [](std::size_t n, const std::string& exe, const std::string& activity) {
        json::Value list = json::Value::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back({{"exe", exe}, {"activity", activity}});
        return list;
    };
    // args is the complete payload. Its other arguments are good, so the rejection can only be
    // about key, and reason is what follows the common prefix.
    struct Case {
        std::string command;
        json::Value args;
        std::string key;
        std::string reason;
    };
    // Most rows are just one over a bound, so a bound moved by one would be noticed. Where several
    // elements are too long, as in the three pairs, the first is named. The last row is far over
    // its bound, and the reason still quotes only 40 characters.
    const std::vector<Case> cases{
        {"set_language", {{"language", text(36)}, {"translate", false}}, "language", too_long(35)},
        {"set_default_activity", {{"activity", text(65)}}, "activity", too_long(64)},
        {"set_active_formatter_model", {{"id", text(129)}}, "id", too_long(128)},
        {"set_active_whisper_model", {{"id", text(129)}}, "id", too_long(128)},
        {"set_command_key", {{"key", text(65)}}, "key", too_long(64)},
        {"revert_promotion", {{"from", text(501)}}, "from", too_long(500)},
        {"set_custom_vocabulary", {{"terms", {"ok", text(101)}}}, "terms", "element 2: " + too_long(100)},
        {"set_custom_vocabulary",
         {{"terms", std::vector<std::string>(2001, "t")}},
         "terms",
         "too many elements (at most 2000): 2001"},
        {"set_app_mode_rules",
         {{"rules", rules(1, text(256), "notes")}},
         "rules",
         "element 1: `exe` " + too_long(255)},
        {"set_app_mode_rules",
         {{"rules", rules(2, "code", text(65))}},
         "rules",
         "element 1: `activity` " + too_long(64)},
        {"set_app_mode_rules",
         {{"rules", rules(501, "code", "notes")}},
         "rules",
         "too many elements (at most 500): 501"},
        {"set_correction_map",
         {{"pairs", pairs(1, text(501), "to")}},
         "pairs",
         "element 1: `from` " + too_long(500)},
        {"set_correction_map",
         {{"pairs", pairs(3, "from", text(501))}},
         "pairs",
         "element 1: `to` " + too_long(500)},
        {"set_correction_map",
         {{"pairs", pairs(2001, "teh", "tea")}},
         "pairs",
         "too many elements (at most 2000): 2001"},
        {"label_sample", {{"id", text(129)}, {"verdict", "correct"}}, "id", too_long(128)},
        {"label_sample", {{"id", "1"}, {"verdict", text(65)}}, "verdict", too_long(64)},
        {"label_sample",
         {{"id", "1"}, {"verdict", "fixed"}, {"text", text(100'001)}},
         "text",
         too_long(100'000)},
        {"reformat_text", {{"raw", text(100'001)}, {"activity", "email"}}, "raw", too_long(100'000)},
        {"reformat_text", {{"raw", "x"}, {"activity", text(65)}}, "activity", too_long(64)},
        {"download_model", {{"id", text(129)}}, "id", too_long(128)},
        {"get_meeting", {{"id", text(50'000'000)}}, "id", too_long(128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.key);
        EXPECT_EQ(rejection(c.command, c.args),
                  "invalid args `" + c.key + "` for command `" + c.command + "`: " + c.reason);
    }
    EXPECT_EQ(settings::settings_snapshot(), before);
    EXPECT_EQ(read_file(file()), file_before);

    // At the bounds (characters, not bytes: "é" is two) everything is read and stored.
    std::string accents;
    // This makes 35 characters but 70 bytes, so a bound counted in bytes would refuse it.
    for (int i = 0; i < 35; ++i) accents += "é";
    ASSERT_TRUE(call("set_language", json::Value{{"language", accents}, {"translate", false}})->has_value());
    ASSERT_TRUE(
        call("set_custom_vocabulary", json::Value{{"terms", std::vector<std::string>(2000, text(100))}})
            ->has_value());
    // The from texts run from 491 characters with index 0 to 494 with index 1999, which leaves
    // room under 500 for the number. The to text is exactly at the bound, and so is the count.
    ASSERT_TRUE(
        call("set_correction_map", json::Value{{"pairs", pairs(2000, text(490), text(500))}})->has_value());
    ASSERT_TRUE(
        call("set_app_mode_rules", json::Value{{"rules", rules(500, text(255), text(64))}})->has_value());
    const settings::Settings after = settings::settings_snapshot();
    EXPECT_EQ(after.language, accents);
    // The 2000 terms are all the same text, so this count also shows that repeats are kept. The
    // 500 equal rules below show it for their list.
    EXPECT_EQ(after.customVocabulary.size(), 2000u);
    EXPECT_EQ(after.correctionMap.size(), 2000u);
    EXPECT_EQ(after.appModeRules.size(), 500u);
}

TEST_F(DispatcherTest, ListElementsThatDoNotFitRejectTheWholeCall) {
    settings::load_settings();
    const settings::Settings before = settings::settings_snapshot();
    struct Case {
        std::string command;
        std::string payload;
        std::string reason;
    };
    // In most rows a good element comes before the bad one. It must not be stored either: a list
    // is taken whole or not at all. These reasons carry no element number, unlike the ones about
    // length.
    const Case cases[] = {
        {"set_custom_vocabulary", R"({"terms":["ok",7,"also"]})",
         "invalid type: integer `7`, expected a string"},
        {"set_custom_vocabulary", R"({"terms":["ok",null]})", "invalid type: null, expected a string"},
        {"set_custom_vocabulary", R"({"terms":null})", "invalid type: null, expected a sequence"},
        {"set_app_mode_rules", R"({"rules":[{"exe":"code","activity":"notes"},{"exe":"slack"}]})",
         "missing field `activity`"},
        {"set_correction_map", R"({"pairs":[["teh","tea"],{"to":"x"}]})", "missing field `from`"},
    };
    for (const Case& c : cases) {
        // Each of the three commands takes a single argument, so its key follows from the name.
        std::string key = c.command == "set_custom_vocabulary" ? "terms"
                          : c.command == "set_app_mode_rules"  ? "rules"
                                                               : "pairs";
        EXPECT_EQ(rejection(c.command, json::Value::parse(c.payload)),
                  "invalid args `" + key + "` for command `" + c.command + "`: " + c.reason)
            << c.payload;
    }
    EXPECT_EQ(settings::settings_snapshot(), before);
}

// A record may be an object with named fields or an array with the fields in a fixed order, and
// one list may mix the two.
TEST_F(DispatcherTest, RecordListsTakeBothForms) {
    settings::load_settings();
    ASSERT_TRUE(call("set_app_mode_rules",
                     json::Value::parse(R"({"rules":[["Code","notes"],{"exe":"x","activity":"y"}]})"))
                    ->has_value());
    // The array gives all five fields of a pair by position; the null in the last place becomes an
    // empty optional.
    ASSERT_TRUE(call("set_correction_map", json::Value::parse(R"({"pairs":[["teh","tea",true,true,null]]})"))
                    ->has_value());
    auto s = settings::settings_snapshot();
    // The program was sent as "Code" and is expected as "code", so its name is stored in lower
    // case.
    EXPECT_EQ(s.appModeRules, (std::vector<settings::AppRule>{{"code", "notes"}, {"x", "y"}}));
    EXPECT_EQ(s.correctionMap,
              (std::vector<settings::CorrectionPair>{{"teh", "tea", true, true, std::nullopt}}));
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsIgnoreTheObjectsMembers) {
    settings::load_settings();
    // The answers are compared for equality, so a command belongs in this list only if asking
    // again gives the same value.
    for (const char* name : {"get_preferences", "macos_permissions", "get_pending_update", "get_setup_state",
                             "list_catalog", "get_active_models", "mine_correction_pairs",
                             "mine_dictionary_suggestions", "evaluate_correction_suggestions", "run_learning_pass",
                             "get_learning_log"}) {
        auto reference = call(name, json::Value::object());
        // The first test asks whether there was an answer at all, the second whether it was a
        // success.
        ASSERT_TRUE(reference && *reference) << name;
        // An id of 5 would be refused as a wrong type by a command that reads a text id. Here it
        // changes nothing, because members are not looked at.
        for (const std::optional<json::Value>& payload :
             {std::optional<json::Value>(json::Value{{"id", 5}}),
              std::optional<json::Value>(json::Value{{"x", json::Value::array({1})}})}) {
            auto r = call(name, payload);
            ASSERT_TRUE(r && *r) << name;
            EXPECT_EQ(**r, **reference) << name;
        }
    }
}

// With nothing to learn from yet, the lists come back as empty arrays, not as null.
TEST_F(DispatcherTest, LearningCommandsAnswerTheirJsonForms) {
    settings::load_settings();
    for (const char* name : {"mine_correction_pairs", "mine_dictionary_suggestions",
                             "evaluate_correction_suggestions", "get_learning_log"}) {
        auto r = call(name, json::Value::object());
        ASSERT_TRUE(r && *r) << name;
        EXPECT_EQ(**r, json::Value::array()) << name;
    }
    auto pass = call("run_learning_pass", json::Value::object());
    ASSERT_TRUE(pass && *pass);
    // Compared as text, which also checks that evaluated is written before promoted.
    EXPECT_EQ(json::write_compact(**pass), R"({"evaluated":0,"promoted":[]})");
}

// Names are not trimmed and case is not ignored. An unknown name gives false and leaves the
// callback alone, so answering is up to the caller.
TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
    for (const char* name :
         {"Get_preferences", "GET_PREFERENCES", " get_preferences", "get_preferences ", "", "nope"}) {
        bool answered = false;
        EXPECT_FALSE(invoke_handler(table_, CommandCall{name, json::Value::object(), "main"},
                                    [&answered](const Result<json::Value>&) { answered = true; }))
            << name;
        EXPECT_FALSE(answered) << name;
    }
}

TEST_F(DispatcherTest, OptionalTextsReachTheBodyAsNull) {
    settings::load_settings();
    // Stores a language first, so that leaving out the key has something to clear.
    ASSERT_TRUE(call("set_language", json::Value{{"language", "de"}, {"translate", false}})->has_value());
    // The two ways to send no language: the key left out, and the key with null.
    for (const json::Value& payload :
         {json::Value{{"translate", true}}, json::Value{{"language", nullptr}, {"translate", true}}}) {
        auto r = call("set_language", payload);
        ASSERT_TRUE(r && *r) << json::write_compact(payload);
        EXPECT_EQ(settings::settings_snapshot().language, std::nullopt);
        EXPECT_TRUE(settings::settings_snapshot().translate);
    }
    // A flag has no such default, so the call fails although its other argument is good.
    EXPECT_EQ(rejection("set_language", json::Value{{"language", "de"}}),
              "invalid args `translate` for command `set_language`: command set_language missing required "
              "key translate");

    ASSERT_TRUE(call("set_active_formatter_model", json::Value{{"id", "gemma-3-1b"}})->has_value());
    // The only argument is optional, so an empty object is a complete call and clears the model.
    ASSERT_TRUE(call("set_active_formatter_model", json::Value::object())->has_value());
    EXPECT_EQ(settings::settings_snapshot().activeFormatter, std::nullopt);
}

TEST_F(DispatcherTest, ModelSettersCheckTheShippedCatalog) {
    settings::load_settings();
    struct Case {
        const char* command;
        json::Value id;
        std::optional<std::string> error;
    };
    // The ids are those of the catalog from SetUp, apart from one it does not have. The two good
    // calls come first, so the settings read at the end also show that the refused ones did not
    // overwrite them.
    const Case cases[] = {
        {"set_active_whisper_model", "whisper-small", std::nullopt},
        {"set_active_formatter_model", "gemma-3-1b", std::nullopt},
        {"set_active_whisper_model", "gemma-3-1b", "gemma-3-1b is not a speech model"},
        {"set_active_formatter_model", "whisper-small", "whisper-small is not a writing model"},
        {"set_active_whisper_model", "whisper-tiny", "unknown model id: whisper-tiny"},
    };
    for (const Case& c : cases) {
        auto r = call(c.command, json::Value{{"id", c.id}});
        // Checks the outer layer only, that an answer came; whether it is an error is decided
        // below.
        ASSERT_TRUE(r.has_value());
        if (c.error) {
            ASSERT_FALSE(*r) << c.command;
            EXPECT_EQ(r->error(), *c.error);
        } else {
            // A setter that succeeds does answer, with JSON null as the value.
            EXPECT_EQ(*r, json::Value(nullptr)) << c.command;
        }
    }
    auto s = settings::settings_snapshot();
    EXPECT_EQ(s.activeWhisper, "whisper-small");
    EXPECT_EQ(s.activeFormatter, "gemma-3-1b");
}

TEST_F(DispatcherTest, GetPreferencesAnswersTheSnapshotWithAll24Keys) {
    settings::load_settings();
    // Sent with blanks and in capitals; the answer below must show it trimmed and in lower case.
    ASSERT_TRUE(call("set_command_key", json::Value{{"key", " RIGHT_CTRL "}})->has_value());
    auto r = call("get_preferences", json::Value::object());
    ASSERT_TRUE(r && *r);
    const json::Value& v = **r;
    ASSERT_TRUE(v.is_object());
    // A new setting changes this number, so it has to be updated along with the settings.
    EXPECT_EQ(v.size(), 24u);
    // Sorted by name, activeWhisper would come before this key, so the first place shows that the
    // keys keep the order they were written in.
    EXPECT_EQ(v.begin().key(), "firstRunComplete");
    EXPECT_EQ(v.at("commandKey"), "right_ctrl");
    EXPECT_EQ(v.at("activeWhisper"), nullptr);
    EXPECT_EQ(v, settings::settings_to_value(settings::settings_snapshot()));
}

// The arguments are good in these calls, so the error comes from the body and has no "invalid
// args" prefix.
TEST_F(DispatcherTest, BodyErrorsRejectWithTheirTextUnchanged) {
    // The store is not loaded: the setters report it.
    EXPECT_EQ(rejection("set_verbatim_mode", json::Value{{"enabled", true}}), "settings not initialized");
    // The store is still not loaded, yet the key is what gets reported: the setter checks the
    // value before it needs the store.
    EXPECT_EQ(rejection("set_command_key", json::Value{{"key", "left_ctrl"}}),
              "command key must be right_shift or right_ctrl");
    // The style is quoted as it was sent, blanks included, which explains the two spaces after the
    // colon.
    EXPECT_EQ(rejection("reformat_text", json::Value{{"raw", "x"}, {"activity", " Nope "}}),
              "unknown style:  Nope ");
}

TEST_F(DispatcherTest, AsynchronousEntriesAnswerFromTheirOwnTask) {
    std::atomic<bool> release{false};
    CommandEntry slow{"slow",
                      {{"id", ArgKind::text}},
                      [&release](const std::string& window, const Args& a) -> Result<json::Value> {
                          while (!release) std::this_thread::yield();
                          return json::Value(window + ":" + a.text(0));
                      },
                      Answering::async};
    auto captured = std::make_shared<Captured>();
    CommandTable table{slow};
    ASSERT_TRUE(invoke_handler(table, CommandCall{"slow", json::Value{{"id", "7"}}, "manager"},
                               [captured](const Result<json::Value>& r) {
                                   std::lock_guard lock(captured->mu);
                                   captured->outcome = r;
                               }));
    {
        std::lock_guard lock(captured->mu);
        EXPECT_FALSE(captured->outcome.has_value()) << "the handler returned before the body ended";
    }
    release = true;
    auto deadline = std::chrono::steady_clock::now() + q::testing::kWorkDeadline;
    for (;;) {
        {
            std::lock_guard lock(captured->mu);
            if (captured->outcome) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(captured->mu);
    EXPECT_EQ(**captured->outcome, json::Value("manager:7"));
    // Bad arguments are refused before any task starts.
    std::optional<Result<json::Value>> refused;
    invoke_handler(table, CommandCall{"slow", std::nullopt, "main"},
                   [&refused](const Result<json::Value>& r) { refused = r; });
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error(),
              "invalid args `id` for command `slow`: command slow expected a value for key id but the IPC "
              "call used a bytes payload");
}

TEST_F(DispatcherTest, RestartingEntriesAnswerOnlyTheirFailures) {
    for (Answering answering : {Answering::now, Answering::async}) {
        for (bool succeeds : {true, false}) {
            // An async success would be checked by waiting for nothing; both modes share the decision.
            if (succeeds && answering == Answering::async) continue;
            CommandEntry restarting{"restarting",
                                    {},
                                    [succeeds](const std::string&, const Args&) -> Result<json::Value> {
                                        if (succeeds) return json::Value(nullptr);
                                        return fail("could not restart");
                                    },
                                    answering,
                                    false};
            auto captured = std::make_shared<Captured>();
            ASSERT_TRUE(invoke_handler(CommandTable{restarting},
                                       CommandCall{"restarting", json::Value::object(), "main"},
                                       [captured](const Result<json::Value>& r) {
                                           std::lock_guard lock(captured->mu);
                                           ++captured->calls;
                                           captured->outcome = r;
                                       }));
            if (succeeds) {
                // The body has returned: the call stays pending.
                std::lock_guard lock(captured->mu);
                EXPECT_EQ(captured->calls, 0);
                continue;
            }
            auto deadline = std::chrono::steady_clock::now() + q::testing::kWorkDeadline;
            for (;;) {
                {
                    std::lock_guard lock(captured->mu);
                    if (captured->outcome) break;
                }
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::lock_guard lock(captured->mu);
            EXPECT_EQ(captured->outcome->error(), "could not restart");
        }
    }
}

}  // namespace
}  // namespace q::shell
