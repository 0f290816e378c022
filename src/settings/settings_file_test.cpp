/*
 * Checks the text form of the preferences in both directions: exact bytes on writing, accepted and
 * refused texts on reading, and round trips through the pretty and the compact layout. A fixture
 * with every field away from its default is the shared starting point, because a field that is
 * lost or skipped then shows up as a difference. Error texts are compared in full, so their
 * wording and positions are part of what is kept fixed. The tests work on strings alone and need
 * no settings file or loaded store.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace q::settings {
namespace {

// Every field away from its default, so a test can tell which fields a text actually set.
Settings every_field_changed() {
    // A field added to Settings must be changed here too; the missing-key test stops when a listed
    // key still has its default.
    Settings s;
    s.firstRunComplete = true;
    s.activeWhisper = "whisper-base-en";
    s.activeFormatter = "gemma-3-1b";
    s.customVocabulary = {"Kubernetes", "Quillomat"};
    s.appModeRules = {{"code", "engineer"}, {"thunderbird", "email"}};
    s.defaultActivity = "notes";
    s.language = "de";
    s.translate = true;
    s.learningEnabled = true;
    // The second pair is switched off and has a reason, so that these nested fields are also seen
    // away from their defaults.
    s.correctionMap = {{"teh", "the", true, false, std::nullopt}, {"store", "Stor", false, false, "common English word"}};
    s.correctionsApplied = 42;
    s.autoPromote = true;
    // The time value is larger than 32 bits can hold, so a reader that cut it down would break the
    // round trip.
    s.learningLog = {{"correction", "teh", "the", 3, 1700000000000, false}};
    s.personalizedFormatter = true;
    s.keepMeetingAudio = true;
    s.verbatimMode = true;
    s.keepTranscriptOnClipboard = false;
    s.historyEnabled = false;
    s.autoUpdateCheck = false;
    s.actionsEnabled = false;
    s.commandKey = "right_ctrl";
    s.customApps = {{"Notes", "gedit"}};
    s.hideFromScreenCapture = true;
    s.settingsVersion = 1;
    return s;
}

// Uses EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
// After a failed write the caller gets an empty text, so its own comparison fails as well.
std::string pretty(const Settings& s) {
    auto text = write_settings_json(s);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
    // One line for each of the 24 keys plus the two braces gives 26 lines. The last brace has no
    // line break after it, and absent texts and empty lists are written out, not skipped.
    const std::string expected =
        "{\n"
        "  \"firstRunComplete\": false,\n"
        "  \"activeWhisper\": null,\n"
        "  \"activeFormatter\": null,\n"
        "  \"customVocabulary\": [],\n"
        "  \"appModeRules\": [],\n"
        "  \"defaultActivity\": null,\n"
        "  \"language\": null,\n"
        "  \"translate\": false,\n"
        "  \"learningEnabled\": false,\n"
        "  \"correctionMap\": [],\n"
        "  \"correctionsApplied\": 0,\n"
        "  \"autoPromote\": false,\n"
        "  \"learningLog\": [],\n"
        "  \"personalizedFormatter\": false,\n"
        "  \"keepMeetingAudio\": false,\n"
        "  \"verbatimMode\": false,\n"
        "  \"keepTranscriptOnClipboard\": true,\n"
        "  \"historyEnabled\": true,\n"
        "  \"autoUpdateCheck\": true,\n"
        "  \"actionsEnabled\": true,\n"
        "  \"commandKey\": \"right_shift\",\n"
        "  \"customApps\": [],\n"
        "  \"hideFromScreenCapture\": false,\n"
        "  \"settingsVersion\": 0\n"
        "}";
    EXPECT_EQ(pretty(default_settings()), expected);
    EXPECT_EQ(default_command_key(), "right_shift");
}

TEST(SettingsFile, ListElementsAreNestedAtFourAndSixSpaces) {
    // Three lists are filled to show both depths: plain strings sit at four blanks, the members of
    // a record at six.
    Settings s;
    s.correctionMap = {{"teh", "the", true, false, std::nullopt}};
    s.learningLog = {{"correction", "teh", "the", 2, 1700000000000, false}};
    s.customVocabulary = {"alpha", "beta"};
    const std::string text = pretty(s);
    // The search text includes the leading blanks and the closing bracket with its comma, so wrong
    // indentation or a missing separator makes it fail.
    EXPECT_NE(text.find("  \"customVocabulary\": [\n"
                        "    \"alpha\",\n"
                        "    \"beta\"\n"
                        "  ],\n"),
              std::string::npos)
        << text;
    // A missing reason inside a record is written as null too, just like the optional texts at the
    // top level.
    EXPECT_NE(text.find("  \"correctionMap\": [\n"
                        "    {\n"
                        "      \"from\": \"teh\",\n"
                        "      \"to\": \"the\",\n"
                        "      \"enabled\": true,\n"
                        "      \"riskOverride\": false,\n"
                        "      \"quarantineReason\": null\n"
                        "    }\n"
                        "  ],\n"),
              std::string::npos)
        << text;
    // The large time value must appear as plain digits, without an exponent or a fraction.
    EXPECT_NE(text.find("  \"learningLog\": [\n"
                        "    {\n"
                        "      \"kind\": \"correction\",\n"
                        "      \"from\": \"teh\",\n"
                        "      \"to\": \"the\",\n"
                        "      \"fixes\": 2,\n"
                        "      \"at\": 1700000000000,\n"
                        "      \"reverted\": false\n"
                        "    }\n"
                        "  ],\n"),
              std::string::npos)
        << text;
}

TEST(SettingsFile, EveryMissingKeyTakesItsDefault) {
    using Reset = std::function<void(Settings&)>;
    const Settings d = default_settings();
    // Each entry puts one field back to its default. The flags that start as true and the command
    // key are given as literal values, so changing one of those defaults in the code fails here
    // and is not hidden by reading it from the same place.
    const std::vector<std::pair<std::string, Reset>> keys = {
        {"firstRunComplete", [&](Settings& s) { s.firstRunComplete = d.firstRunComplete; }},
        {"activeWhisper", [&](Settings& s) { s.activeWhisper = d.activeWhisper; }},
        {"activeFormatter", [&](Settings& s) { s.activeFormatter = d.activeFormatter; }},
        {"customVocabulary", [&](Settings& s) { s.customVocabulary = d.customVocabulary; }},
        {"appModeRules", [&](Settings& s) { s.appModeRules = d.appModeRules; }},
        {"defaultActivity", [&](Settings& s) { s.defaultActivity = d.defaultActivity; }},
        {"language", [&](Settings& s) { s.language = d.language; }},
        {"translate", [&](Settings& s) { s.translate = d.translate; }},
        {"learningEnabled", [&](Settings& s) { s.learningEnabled = d.learningEnabled; }},
        {"correctionMap", [&](Settings& s) { s.correctionMap = d.correctionMap; }},
        {"correctionsApplied", [&](Settings& s) { s.correctionsApplied = d.correctionsApplied; }},
        {"autoPromote", [&](Settings& s) { s.autoPromote = d.autoPromote; }},
        {"learningLog", [&](Settings& s) { s.learningLog = d.learningLog; }},
        {"personalizedFormatter", [&](Settings& s) { s.personalizedFormatter = d.personalizedFormatter; }},
        {"keepMeetingAudio", [&](Settings& s) { s.keepMeetingAudio = d.keepMeetingAudio; }},
        {"verbatimMode", [&](Settings& s) { s.verbatimMode = d.verbatimMode; }},
        {"keepTranscriptOnClipboard", [&](Settings& s) { s.keepTranscriptOnClipboard = true; }},
        {"historyEnabled", [&](Settings& s) { s.historyEnabled = true; }},
        {"autoUpdateCheck", [&](Settings& s) { s.autoUpdateCheck = true; }},
        {"actionsEnabled", [&](Settings& s) { s.actionsEnabled = true; }},
        {"commandKey", [&](Settings& s) { s.commandKey = "right_shift"; }},
        {"customApps", [&](Settings& s) { s.customApps = d.customApps; }},
        {"hideFromScreenCapture", [&](Settings& s) { s.hideFromScreenCapture = d.hideFromScreenCapture; }},
        {"settingsVersion", [&](Settings& s) { s.settingsVersion = d.settingsVersion; }},
    };
    const Settings full = every_field_changed();
    const json::Value full_value = settings_to_value(full);

    // The table must name exactly the written keys, or a field could escape the check.
    std::set<std::string> written, listed;
    // Names are gathered from the written object and from the table, then compared as sets, so a
    // key missing on either side stops the test.
    for (const auto& [k, v] : full_value.items()) written.insert(k);
    for (const auto& [k, reset] : keys) listed.insert(k);
    ASSERT_EQ(written, listed);
    // A set hides repeats, so the count makes sure that no key is listed twice.
    ASSERT_EQ(keys.size(), 24u);

    for (const auto& [key, reset] : keys) {
        // Works on a fresh copy, so exactly one key is missing in each round. Without
        // "commandKey", for example, the result must hold "right_shift" in place of "right_ctrl"
        // and keep the other 23 values.
        json::Value without = full_value;
        without.erase(key);
        Settings expected = full;
        reset(expected);
        // If the fixture already had the default in this field, the round would pass without
        // proving anything.
        ASSERT_NE(expected, full) << key << " must differ from its default in the fixture";
        auto parsed = parse_settings(json::write_compact(without));
        ASSERT_TRUE(parsed) << key << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << "without " << key;
    }
}

TEST(SettingsFile, AcceptedTexts) {
    struct Case {
        std::string text;
        std::function<void(Settings&)> change;  // applied to the defaults to give the expected record
    };
    // Keys are matched by exact case, so "CommandKey" is unknown and ignored, even beside the real
    // key. An unknown key may also appear twice. The parser does not clean values: "RIGHT_CTRL"
    // stays in capitals, since lowering the case is the setter's work. The largest 64-bit and
    // 32-bit numbers are still accepted, and a short array leaves the remaining positions at their
    // defaults.
    const Case cases[] = {
        {"{}", [](Settings&) {}},
        {R"({"unknown": 1, "unknown": [2], "CommandKey": "right_ctrl"})", [](Settings&) {}},
        {R"({"CommandKey": "x", "commandKey": "right_ctrl"})", [](Settings& s) { s.commandKey = "right_ctrl"; }},
        {R"({"commandKey": "RIGHT_CTRL"})", [](Settings& s) { s.commandKey = "RIGHT_CTRL"; }},
        {R"({"activeWhisper": null})", [](Settings&) {}},
        {R"({"language": ""})", [](Settings& s) { s.language = ""; }},
        {R"({"correctionsApplied": 18446744073709551615})",
         [](Settings& s) { s.correctionsApplied = 18446744073709551615u; }},
        {R"({"settingsVersion": 4294967295})", [](Settings& s) { s.settingsVersion = 4294967295u; }},
        {"{}\n \t\r\n", [](Settings&) {}},
        {"[true]", [](Settings& s) { s.firstRunComplete = true; }},
        {"[]", [](Settings&) {}},
        {R"({"correctionMap": [["a", "b"], {"from": "c", "to": "d", "enabled": false, "note": 1}]})",
         [](Settings& s) {
             // The array element gives only from and to and the rest takes defaults; the unknown
             // "note" in the object element is ignored.
             s.correctionMap = {{"a", "b", true, false, std::nullopt}, {"c", "d", false, false, std::nullopt}};
         }},
        {R"({"learningLog": [{"kind": "renamed", "from": "a", "to": "b", "fixes": 0, "at": 0, "reverted": true}]})",
         [](Settings& s) { s.learningLog = {{"renamed", "a", "b", 0, 0, true}}; }},
        {R"({"customApps": [["Notes", "gedit"]], "appModeRules": [{"exe": "", "activity": ""}]})",
         [](Settings& s) {
             // Rules with blank texts are kept on reading, although the setter for the same list
             // would drop them.
             s.customApps = {{"Notes", "gedit"}};
             s.appModeRules = {{"", ""}};
         }},
    };
    for (const Case& c : cases) {
        // Starting from the defaults means the comparison also fails if the text changed a field
        // it does not mention.
        Settings expected = default_settings();
        c.change(expected);
        auto parsed = parse_settings(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << c.text;
    }
}

TEST(SettingsFile, ArrayFormReadsEveryPosition) {
    const Settings full = every_field_changed();
    const json::Value by_key = settings_to_value(full);
    json::Value positional = json::Value::array();
    // Dropping the keys keeps the values in written order, so this proves that writer and reader
    // agree on the order of the fields.
    for (const auto& [k, v] : by_key.items()) positional.push_back(v);
    auto parsed = parse_settings(json::write_compact(positional));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, full);

    // A 25th value is one more than there are fields; it is refused, not ignored as an unknown key
    // would be.
    positional.push_back(true);
    auto too_long = parse_settings(json::write_compact(positional));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "invalid length 25, expected fewer elements in array");
}

TEST(SettingsFile, RefusedTexts) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A number of the right form but out of range is an "invalid value", such as -1 or 4294967296,
    // one above the 32-bit limit. A number of the wrong form is an "invalid type": 5.0 is refused
    // although it is whole, and 18446744073709551616, one above the 64-bit limit, is reported as
    // floating point. A known key given twice fails even with equal values. The value of an
    // unknown key must still be valid JSON: in the trailing comma case, column 16 is the closing
    // bracket.
    const Case cases[] = {
        {R"({"translate": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"historyEnabled": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"commandKey": null})", "invalid type: null, expected a string"},
        {R"({"activeWhisper": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"correctionsApplied": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"correctionsApplied": 5.0})", "invalid type: floating point `5.0`, expected u64"},
        {R"({"correctionsApplied": "12"})", "invalid type: string \"12\", expected u64"},
        {R"({"correctionsApplied": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"settingsVersion": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"customVocabulary": ["a", 1]})", "invalid type: integer `1`, expected a string"},
        {R"({"appModeRules": {}})", "invalid type: map, expected a sequence"},
        {R"({"translate": true, "translate": true})", "duplicate field `translate`"},
        {R"({"correctionMap": [{"from": "a", "from": "a", "to": "b"}]})", "duplicate field `from`"},
        {R"({"correctionMap": [["a"]]})", "invalid length 1, expected struct CorrectionPair with 5 elements"},
        {R"({"appModeRules": [["a", "b", "c"]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"learningLog": [{"kind": "correction", "from": "a", "to": "b", "fixes": 1, "at": 2}]})",
         "missing field `reverted`"},
        {R"({"learningLog": [["correction", "a", "b", 4294967296, 2, false]]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"customApps": [{"name": "x"}]})", "missing field `command`"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n", "EOF while parsing a value at line 2 column 0"},
        {R"({"unknown": [1,]})", "trailing comma at line 1 column 16"},
        {"true", "invalid type: boolean `true`, expected struct Settings"},
        {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_settings(c.text);
        ASSERT_FALSE(parsed) << c.text;
        // Compares the whole message, so a failure for another reason than the intended one does
        // not pass.
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

TEST(SettingsFile, SpecialCharactersSurviveBothLayouts) {
    // Mixes characters that JSON must escape with others that may stay as they are. The blanks
    // after the hex escapes matter in places, because C++ would read a following hex digit as part
    // of the escape.
    const std::string tricky = "\"q\" \\ / \b\f\n\r\t \x01\x1f caf\xC3\xA9 \x7f \xF0\x9F\x98\x80";
    Settings s = every_field_changed();
    // The text goes into a plain string, an optional one and two list records, so each way of
    // writing a string meets it.
    s.commandKey = tricky;
    s.language = tricky;
    s.correctionMap[0].to = tricky;
    s.customApps[0].command = tricky;

    const std::string escaped = "\"\\\"q\\\" \\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f caf\xC3\xA9 \x7f \xF0\x9F\x98\x80\"";
    const std::string file = pretty(s);
    auto compact = write_settings_compact(s);
    ASSERT_TRUE(compact) << compact.error();
    // Both layouts must contain the same escaped form and must read back to an equal record.
    for (const std::string& text : {file, *compact}) {
        EXPECT_NE(text.find(escaped), std::string::npos) << text;
        auto back = parse_settings(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, s);
    }
}

// White space outside string values, found by walking the text with the string state tracked.
bool has_white_space_outside_strings(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote does not end the string.
            // In "a\" b" the blank therefore still counts as inside.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Only the four characters that JSON allows between tokens are looked for.
            return true;
        }
    }
    return false;
}

TEST(SettingsFile, CompactFormHasTheFileKeysAndNoWhiteSpace) {
    Settings s = every_field_changed();
    // Puts a blank and a real tab inside a string, so the check would fail if it did not keep
    // track of strings.
    s.customVocabulary.push_back("two words\tand a tab");
    // The defaults cover empty lists and nulls, the changed record covers filled lists and nested
    // records.
    for (const Settings& record : {default_settings(), s}) {
        auto compact = write_settings_compact(record);
        ASSERT_TRUE(compact) << compact.error();
        EXPECT_FALSE(has_white_space_outside_strings(*compact)) << *compact;
        // Both texts are parsed again, so the comparison looks at content and leaves the layout
        // out.
        auto from_compact = json::parse_strict(*compact);
        auto from_file = json::parse_strict(pretty(record));
        ASSERT_TRUE(from_compact && from_file);
        EXPECT_EQ(*from_compact, *from_file);  // ordered values: same keys, same order, same values
    }
    auto compact = write_settings_compact(s);
    // The blank inside the string must survive, while the tab is written as an escape.
    EXPECT_NE(compact->find("\"two words\\tand a tab\""), std::string::npos);
}

}  // namespace
}  // namespace q::settings
