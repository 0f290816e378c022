#pragma once
// The front end's preference setters. Each normalises or checks its argument first (so a bad argument is
// refused even before the store is loaded), then assigns the field through update_settings, which saves.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/settings.h"

namespace q::settings {

inline constexpr std::string_view kCommandKeyError = "command key must be right_shift or right_ctrl";

// Which kind of catalog model an id names; nothing when the catalog has no such id. The model setters take it
// from the caller so the store does not depend on the catalog.
using ModelKindLookup = std::function<std::optional<std::string>(std::string_view id)>;

// The normalisations, also usable on their own.
std::optional<std::string> normalize_language(std::optional<std::string> language);
std::optional<std::string> normalize_command_key(std::string_view key);
std::optional<std::string> normalize_default_activity(std::optional<std::string> activity);
std::vector<AppRule> normalize_app_mode_rules(const std::vector<AppRule>& rules);
std::vector<std::string> normalize_vocabulary_terms(const std::vector<std::string>& terms);
std::vector<CorrectionPair> normalize_correction_pairs(const std::vector<CorrectionPair>& pairs);

Status set_language(std::optional<std::string> language, bool translate);
Status set_command_key(std::string_view key);
Status set_app_mode_rules(const std::vector<AppRule>& rules);
Status set_correction_map(const std::vector<CorrectionPair>& pairs);
Status set_default_activity(std::optional<std::string> activity);
Status set_custom_vocabulary(const std::vector<std::string>& terms);
// Only an id of the matching kind is taken: a writing model never becomes the speech model, nor the reverse.
Status set_active_whisper_model(const std::string& id, const ModelKindLookup& lookup);
Status set_active_formatter_model(const std::optional<std::string>& id, const ModelKindLookup& lookup);
// Loads the store first when it is still empty.
Status set_keep_meeting_audio(bool enabled);

Status set_auto_promote(bool enabled);
Status set_verbatim_mode(bool enabled);
Status set_actions_enabled(bool enabled);
Status set_history_enabled(bool enabled);
Status set_auto_update_check(bool enabled);
Status set_personalized_formatter(bool enabled);
Status set_keep_transcript_on_clipboard(bool enabled);
Status set_learning_enabled(bool enabled);

}  // namespace q::settings
