#pragma once
// The built-in activity profiles: how compose rewrites a dictation for one kind of writing (a message, a file
// note, a chat message, ...), with the few-shot examples sent ahead of every dictation. They live for the whole
// process and are referred to, never copied.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formatting/format.h"

namespace q::formatting {

struct ProfileExample {
    std::string_view input;   // a transcript as the recogniser delivers it
    std::string_view output;  // what the profile should write for it
};

struct ActivityProfile {
    std::string_view name;  // lower case; also shown in log lines
    std::string_view systemPrompt;
    std::string_view instruction;  // closes every user message of a compose request
    std::vector<ProfileExample> examples;
    bool useQualityModel = false;
};

// All eight, in a fixed order: email, legal-note, casual, journal, medical-note, engineer, notes, meeting-summary.
std::span<const ActivityProfile* const> activity_profiles();

// The profile of exactly this name, or nothing.
const ActivityProfile* find_activity_profile(std::string_view name);

// The profile a user-facing name or alias gives ("Email", " journaling ", "clinical-note", ...), after trimming
// and ASCII lower-casing; nothing for a name that is not one of them.
const ActivityProfile* activity_profile_by_name(std::string_view name);

// The mode QUILLOMAT_POLISH_MODE asks for: raw when unset or not UTF-8; "raw", "light", "structured" and
// "llm" in any letter case (untrimmed); otherwise an activity name, and raw with a warning when it names none.
PolishMode polish_mode_from_env();

}  // namespace q::formatting
