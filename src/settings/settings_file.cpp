/*
 * Turns the preferences into JSON text and back. Reading parses the text into a tree, then a table
 * of named fields copies values from it over a record of defaults. Writing builds an ordered
 * object and hands it to the pretty or the compact writer. Both directions list the same 24 keys
 * in the same order, and failures come back as error text in the Result.
 */
#include "settings/settings_file.h"

#include <array>
#include <exception>

#include "settings/fields.h"
#include "settings/records.h"

namespace q::settings {

// Must stay equal to the initialiser of commandKey in Settings, or a plain Settings and
// default_settings() would differ.
std::string default_command_key() { return "right_shift"; }

Settings default_settings() {
    Settings s;
    s.commandKey = default_command_key();
    return s;
}

namespace {

Result<Settings> read_settings(const Node& n) {
    Settings s = default_settings();  // every key the text leaves out keeps its default
    // Ties each key to a member of s and to the reader for its type. The order counts for the
    // array form: [true] sets firstRunComplete because that is the first entry.
    const std::array fields{
        field("firstRunComplete", s.firstRunComplete, read_bool),
        field("activeWhisper", s.activeWhisper, read_optional_string),
        field("activeFormatter", s.activeFormatter, read_optional_string),
        field("customVocabulary", s.customVocabulary, read_string_list),
        field("appModeRules", s.appModeRules, [](const Node& v) { return read_list(v, read_app_rule_node); }),
        field("defaultActivity", s.defaultActivity, read_optional_string),
        field("language", s.language, read_optional_string),
        field("translate", s.translate, read_bool),
        field("learningEnabled", s.learningEnabled, read_bool),
        field("correctionMap", s.correctionMap, [](const Node& v) { return read_list(v, read_correction_pair_node); }),
        field("correctionsApplied", s.correctionsApplied, read_u64),
        field("autoPromote", s.autoPromote, read_bool),
        field("learningLog", s.learningLog, [](const Node& v) { return read_list(v, read_promotion_entry_node); }),
        field("personalizedFormatter", s.personalizedFormatter, read_bool),
        field("keepMeetingAudio", s.keepMeetingAudio, read_bool),
        field("verbatimMode", s.verbatimMode, read_bool),
        field("keepTranscriptOnClipboard", s.keepTranscriptOnClipboard, read_bool),
        field("historyEnabled", s.historyEnabled, read_bool),
        field("autoUpdateCheck", s.autoUpdateCheck, read_bool),
        field("actionsEnabled", s.actionsEnabled, read_bool),
        field("commandKey", s.commandKey, read_string),
        field("customApps", s.customApps, [](const Node& v) { return read_list(v, read_custom_app_node); }),
        field("hideFromScreenCapture", s.hideFromScreenCapture, read_bool),
        field("settingsVersion", s.settingsVersion, read_u32),
    };
    // The name ends up in errors such as "expected struct Settings". On failure the partly filled
    // s is dropped, so callers get a full record or an error.
    if (auto st = read_fields(n, "struct Settings", fields, 0); !st) return std::unexpected(st.error());
    return s;
}

template <typename T>
json::Value list_value(const std::vector<T>& items) {
    // Starting as an array makes an empty list come out as [] and not as null.
    json::Value v = json::Value::array();
    for (const T& item : items) {
        // Strings go in as they are, records through their to_value overload. The unused branch is
        // discarded at compile time, so no overload for strings is needed.
        if constexpr (std::is_same_v<T, std::string>) v.push_back(item);
        else v.push_back(to_value(item));
    }
    return v;
}

// An absent text becomes null while an empty one stays "", so both read back as they were.
json::Value optional_string(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

}  // namespace

Result<Settings> parse_settings(std::string_view text) {
    // The tree reader refuses a byte-order mark, an empty text and anything after the record.
    auto tree = json::parse_tree(text);
    // Broken JSON ends here with a line and column; wrong types and repeated known keys are found
    // by read_settings.
    if (!tree) return std::unexpected(tree.error());
    return read_settings(*tree);
}

json::Value settings_to_value(const Settings& s) {
    // Keys are written in the order they are added here, which must match the table in
    // read_settings.
    json::Value v = json::Value::object();
    v["firstRunComplete"] = s.firstRunComplete;
    v["activeWhisper"] = optional_string(s.activeWhisper);
    v["activeFormatter"] = optional_string(s.activeFormatter);
    v["customVocabulary"] = list_value(s.customVocabulary);
    v["appModeRules"] = list_value(s.appModeRules);
    v["defaultActivity"] = optional_string(s.defaultActivity);
    v["language"] = optional_string(s.language);
    v["translate"] = s.translate;
    v["learningEnabled"] = s.learningEnabled;
    v["correctionMap"] = list_value(s.correctionMap);
    v["correctionsApplied"] = s.correctionsApplied;
    v["autoPromote"] = s.autoPromote;
    v["learningLog"] = list_value(s.learningLog);
    v["personalizedFormatter"] = s.personalizedFormatter;
    v["keepMeetingAudio"] = s.keepMeetingAudio;
    v["verbatimMode"] = s.verbatimMode;
    v["keepTranscriptOnClipboard"] = s.keepTranscriptOnClipboard;
    v["historyEnabled"] = s.historyEnabled;
    v["autoUpdateCheck"] = s.autoUpdateCheck;
    v["actionsEnabled"] = s.actionsEnabled;
    v["commandKey"] = s.commandKey;
    v["customApps"] = list_value(s.customApps);
    v["hideFromScreenCapture"] = s.hideFromScreenCapture;
    // Widening loses nothing, and on the way back read_u32 refuses anything above 4294967295.
    v["settingsVersion"] = static_cast<std::uint64_t>(s.settingsVersion);
    return v;
}

// The JSON library throws on text it cannot write (invalid UTF-8 put in by a caller); that becomes the save's
// error text instead of escaping the module.
Result<std::string> write_settings_json(const Settings& s) {
    try {
        return json::write_pretty(settings_to_value(s));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Uses the same value tree as the pretty form, so the two layouts differ only in white space.
Result<std::string> write_settings_compact(const Settings& s) {
    try {
        return json::write_compact(settings_to_value(s));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace q::settings
