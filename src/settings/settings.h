/*
 * Holds the preferences as plain values that compare by content, with no logic beyond their
 * starting values. The parser begins with those values and overwrites what the text supplies, so
 * they also answer for a key that is left out.
 */
#pragma once
// The persisted preferences and their four list records. Field names are the JSON keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace q::settings {

struct AppRule {
    std::string exe;
    std::string activity;
    bool operator==(const AppRule&) const = default;
};

struct CustomApp {
    std::string name;
    std::string command;
    bool operator==(const CustomApp&) const = default;
};

struct CorrectionPair {
    std::string from;
    std::string to;
    // A pair built from two texts alone is switched on, with no override and no reason.
    bool enabled = true;
    bool riskOverride = false;
    std::optional<std::string> quarantineReason;
    bool operator==(const CorrectionPair&) const = default;
};

struct PromotionEntry {
    std::string kind;
    std::string from;
    std::string to;
    std::uint32_t fixes = 0;
    std::uint64_t at = 0;
    bool reverted = false;
    bool operator==(const PromotionEntry&) const = default;
};

// A new field also needs an entry in read_settings and in settings_to_value, at the same position
// in both, because the array form is read by position.
struct Settings {
    bool firstRunComplete = false;
    // Null is a state of its own, distinct from an empty text, and is written as null.
    std::optional<std::string> activeWhisper;
    std::optional<std::string> activeFormatter;
    std::vector<std::string> customVocabulary;
    std::vector<AppRule> appModeRules;
    std::optional<std::string> defaultActivity;
    std::optional<std::string> language;
    bool translate = false;
    bool learningEnabled = false;
    std::vector<CorrectionPair> correctionMap;
    std::uint64_t correctionsApplied = 0;
    bool autoPromote = false;
    std::vector<PromotionEntry> learningLog;
    bool personalizedFormatter = false;
    bool keepMeetingAudio = false;
    bool verbatimMode = false;
    bool keepTranscriptOnClipboard = true;
    bool historyEnabled = true;
    bool autoUpdateCheck = true;
    bool actionsEnabled = true;
    std::string commandKey = "right_shift";
    std::vector<CustomApp> customApps;
    bool hideFromScreenCapture = false;
    std::uint32_t settingsVersion = 0;
    bool operator==(const Settings&) const = default;
};

Settings default_settings();
std::string default_command_key();

}  // namespace q::settings
