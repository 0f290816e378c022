/*
 * Turns user-facing words into activity profiles, and the environment setting into a polish mode.
 * An alias is first mapped to a profile name through a fixed table, and that name is then looked
 * up among activity_profiles(), so the pointers handed out refer to the shared profiles and
 * nullptr means no match. The environment reader tries its mode words first and the alias lookup
 * last.
 */
#include "formatting/profiles.h"

#include <array>
#include <utility>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"

namespace q::formatting {

namespace {

// Keys must be lower case without outer blanks, as they are compared with input already trimmed
// and lowered. The array size has to follow the number of pairs: too small does not compile, too
// large appends empty pairs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kAliases = {{
    {"note", "notes"},          {"notes", "notes"},
    {"notetaking", "notes"},    {"note-taking", "notes"},
    {"chat", "casual"},         {"casual", "casual"},
    {"casual-chat", "casual"},  {"email", "email"},
    {"formal", "email"},        {"compose", "email"},
    {"diary", "journal"},       {"journal", "journal"},
    {"journaling", "journal"},  {"legal", "legal-note"},
    {"file-note", "legal-note"}, {"legal-note", "legal-note"},
    {"medical", "medical-note"}, {"clinical", "medical-note"},
    {"medical-note", "medical-note"}, {"clinical-note", "medical-note"},
    {"engineer", "engineer"},   {"technical", "engineer"},
    {"engineering", "engineer"}, {"summary", "meeting-summary"},
    {"meeting", "meeting-summary"}, {"meeting-summary", "meeting-summary"},
    {"meeting_summary", "meeting-summary"},
}};

}  // namespace

const ActivityProfile* find_activity_profile(std::string_view name) {
    for (const ActivityProfile* p : activity_profiles())
        if (p->name == name) return p;
    return nullptr;
}

const ActivityProfile* activity_profile_by_name(std::string_view name) {
    const std::string key = q::text::ascii_lower(q::text::trim(name));
    for (const auto& [alias, profile] : kAliases)
        if (alias == key) return find_activity_profile(profile);
    return nullptr;
}

PolishMode polish_mode_from_env() {
    const auto value = q::env::raw("QUILLOMAT_POLISH_MODE");
    if (!value || !q::text::is_valid_utf8(*value)) return {PolishKind::raw, ""};
    const std::string word = q::text::ascii_lower(*value);
    if (word == "raw") return {PolishKind::raw, ""};
    if (word == "light") return {PolishKind::light, ""};
    if (word == "structured" || word == "llm") return {PolishKind::structured, ""};
    // Takes the value as it was set, since the lookup trims and lowers it itself: " Journal "
    // gives journal, while " light" matches nothing here and ends as raw.
    if (const ActivityProfile* p = activity_profile_by_name(*value)) return {PolishKind::activity, std::string(p->name)};
    q::log::error("unknown QUILLOMAT_POLISH_MODE={}; falling back to raw", *value);
    return {PolishKind::raw, ""};
}

}  // namespace q::formatting
