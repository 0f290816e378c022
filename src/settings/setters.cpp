/*
 * Turns values sent by the front end into stored preferences. A setter with something to check
 * first normalises or validates its argument, and returns an error at that point if it must
 * refuse, leaving the store untouched. Only then does it call update_settings with a small lambda
 * that assigns the finished value, which keeps the work done under the store's lock short. The
 * on/off preferences have nothing to check and share assign_flag.
 */
#include "settings/setters.h"

#include <algorithm>

#include "core/format.h"
#include "core/text.h"
#include "formatting/risk.h"
#include "models/catalog.h"
#include "settings/store.h"

namespace q::settings {

namespace {

// Folds A to Z only, so "É" and "é" count as different. The size test comes first and avoids
// building two lowered copies for texts that cannot match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// The pointer to member selects which bool of Settings is written, so one function serves all the
// plain switches.
Status assign_flag(bool Settings::*field, bool enabled) {
    return update_settings([field, enabled](Settings& s) { s.*field = enabled; });
}

// The catalog answers for every id the same way whichever setter asks; only the kind decides.
Status check_model(const std::string& id, std::string_view wanted_kind, std::string_view kind_name,
                   const ModelKindLookup& lookup) {
    // Calling an empty std::function would throw, so a missing lookup is treated as a catalog
    // without the id and ends in the "unknown model id" error.
    std::optional<std::string> kind = lookup ? lookup(id) : std::nullopt;
    if (!kind) return fail(q::format("unknown model id: {}", id));
    if (*kind != wanted_kind) return fail(q::format("{} is not a {} model", id, kind_name));
    return {};
}

}  // namespace

// No value, a blank one and the word "auto" in any case all become nullopt.
std::optional<std::string> normalize_language(std::optional<std::string> language) {
    if (!language) return std::nullopt;
    // Trimming serves only this test for blankness; a value that passes is returned with its
    // spaces.
    if (text::trim(*language).empty()) return std::nullopt;
    // Only the bare word: " auto " is kept as sent, like any other value.
    if (language->size() == 4 && text::ascii_lower(*language) == "auto") return std::nullopt;
    return language;
}

// Here nullopt means refused, unlike in the other normalisers, where it means no preference. "
// Right_Shift " becomes "right_shift".
std::optional<std::string> normalize_command_key(std::string_view key) {
    std::string word = text::ascii_lower(text::trim(key));
    if (word == "right_shift" || word == "right_ctrl") return word;
    return std::nullopt;
}

std::optional<std::string> normalize_default_activity(std::optional<std::string> activity) {
    if (!activity || text::trim(*activity).empty()) return std::nullopt;
    return activity;
}

// A rule with either half blank is dropped, and the rest keep their order, duplicates included. {"
// Outlook.EXE ", " Email "} becomes {"outlook.exe", "Email"}: only the exe is lower-cased.
std::vector<AppRule> normalize_app_mode_rules(const std::vector<AppRule>& rules) {
    std::vector<AppRule> out;
    for (const AppRule& r : rules) {
        std::string exe = text::ascii_lower(text::trim(r.exe));
        std::string activity(text::trim(r.activity));
        if (exe.empty() || activity.empty()) continue;
        out.push_back({std::move(exe), std::move(activity)});
    }
    return out;
}

// Drops blank terms and trims the others; case, order and repeated terms are kept.
std::vector<std::string> normalize_vocabulary_terms(const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const std::string& t : terms) {
        std::string_view trimmed = text::trim(t);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

// The first accepted pair for a from wins. Pairs dropped by the earlier checks do not reserve
// their from: after {"teh", "TEH"} is dropped, {"Teh", "the"} is still accepted.
std::vector<CorrectionPair> normalize_correction_pairs(const std::vector<CorrectionPair>& pairs) {
    std::vector<CorrectionPair> out;
    std::vector<std::string> seen;  // full Unicode lower case of each accepted from
    for (const CorrectionPair& p : pairs) {
        std::string from(text::trim(p.from));
        std::string to(text::trim(p.to));
        if (from.empty() || to.empty()) continue;
        // A pair that would change nothing but ASCII case is dropped, so "acme" to "Acme" does not
        // get through.
        if (equal_ignoring_ascii_case(from, to)) continue;
        // Duplicates are found by Unicode lower case, so "Über" after "über" is dropped here,
        // although the ASCII comparison above would tell them apart.
        std::string key = text::to_lower(from);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        // Has to run before the next statement, which moves from away.
        std::optional<std::string> reason = formatting::classify_correction(from);
        // A quarantineReason sent by the caller is not carried over; it is worked out anew on each
        // call.
        CorrectionPair accepted{std::move(from), std::move(to), p.enabled, p.riskOverride, std::nullopt};
        // A risky from is stored switched off with its reason, even if the caller sent enabled
        // true. With riskOverride the pair keeps the caller's enabled and gets no reason.
        if (!p.riskOverride && reason) {
            accepted.quarantineReason = std::move(reason);
            accepted.enabled = false;
        }
        out.push_back(std::move(accepted));
    }
    return out;
}

Status set_language(std::optional<std::string> language, bool translate) {
    std::optional<std::string> value = normalize_language(std::move(language));
    // Both fields change in one update, so they are saved together.
    return update_settings([&](Settings& s) {
        s.language = value;
        s.translate = translate;
    });
}

Status set_command_key(std::string_view key) {
    std::optional<std::string> word = normalize_command_key(key);
    // Refusing here leaves the previous command key in place.
    if (!word) return fail(std::string(kCommandKeyError));
    return update_settings([&](Settings& s) { s.commandKey = *word; });
}

Status set_app_mode_rules(const std::vector<AppRule>& rules) {
    std::vector<AppRule> value = normalize_app_mode_rules(rules);
    return update_settings([&](Settings& s) { s.appModeRules = value; });
}

Status set_correction_map(const std::vector<CorrectionPair>& pairs) {
    // The risk checks run before the store's lock is taken: the first one may build the word set.
    std::vector<CorrectionPair> value = normalize_correction_pairs(pairs);
    return update_settings([&](Settings& s) { s.correctionMap = value; });
}

Status set_default_activity(std::optional<std::string> activity) {
    std::optional<std::string> value = normalize_default_activity(std::move(activity));
    // A blank activity arrives as nullopt and clears the stored one.
    return update_settings([&](Settings& s) { s.defaultActivity = value; });
}

Status set_custom_vocabulary(const std::vector<std::string>& terms) {
    std::vector<std::string> value = normalize_vocabulary_terms(terms);
    return update_settings([&](Settings& s) { s.customVocabulary = value; });
}

Status set_active_whisper_model(const std::string& id, const ModelKindLookup& lookup) {
    if (auto ok = check_model(id, models::kSpeechKind, "speech", lookup); !ok) return ok;
    return update_settings([&](Settings& s) { s.activeWhisper = id; });
}

Status set_active_formatter_model(const std::optional<std::string>& id, const ModelKindLookup& lookup) {
    // No id means no formatter model: the check is skipped and the stored choice is cleared.
    if (id) {
        if (auto ok = check_model(*id, models::kWritingKind, "writing", lookup); !ok) return ok;
    }
    return update_settings([&](Settings& s) { s.activeFormatter = id; });
}

Status set_keep_meeting_audio(bool enabled) {
    // Loading has to come before the update, which an unloaded store refuses.
    if (!settings_loaded()) load_settings();
    return assign_flag(&Settings::keepMeetingAudio, enabled);
}

Status set_auto_promote(bool enabled) {
    return assign_flag(&Settings::autoPromote, enabled);
}
Status set_verbatim_mode(bool enabled) {
    return assign_flag(&Settings::verbatimMode, enabled);
}
Status set_actions_enabled(bool enabled) {
    return assign_flag(&Settings::actionsEnabled, enabled);
}
Status set_history_enabled(bool enabled) {
    return assign_flag(&Settings::historyEnabled, enabled);
}
Status set_auto_update_check(bool enabled) {
    return assign_flag(&Settings::autoUpdateCheck, enabled);
}
Status set_personalized_formatter(bool enabled) {
    return assign_flag(&Settings::personalizedFormatter, enabled);
}
Status set_keep_transcript_on_clipboard(bool enabled) {
    return assign_flag(&Settings::keepTranscriptOnClipboard, enabled);
}
// Assigns the flag alone; pairs, terms and log entries already learned are not touched by this
// assignment.
Status set_learning_enabled(bool enabled) {
    return assign_flag(&Settings::learningEnabled, enabled);
}

}  // namespace q::settings
