#pragma once
// The text forms of the preferences: settings.json (pretty, two-space indent) and the compact command result.
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "settings/settings.h"

namespace q::settings {

// The whole content of settings.json: object form (missing keys take their defaults, unknown keys are dropped, a
// known key twice is refused) or array form (by position, at most 24). Only white space may follow the record.
Result<Settings> parse_settings(std::string_view text);

// Every key in declaration order; optional strings absent are null.
json::Value settings_to_value(const Settings& s);

// The exact bytes of settings.json: 26 lines for the defaults, no final line break.
Result<std::string> write_settings_json(const Settings& s);

// The compact text answered by get_preferences: no white space outside strings.
Result<std::string> write_settings_compact(const Settings& s);

}  // namespace q::settings
