#pragma once
// The one-time load migration: corrections that would rewrite ordinary words are switched off with a reason.
#include <string_view>

#include "settings/settings.h"

namespace q::settings {

inline constexpr std::string_view kKnownBadReason = "known bad correction";

// Whether the phrase, trimmed of white space, is one of the corrections known to misfire ("store", "shark",
// "solar", "gemini", "product"), ignoring ASCII case.
bool is_known_bad_correction(std::string_view from);

// Disables every pair without riskOverride that the risk check objects to or that is known bad; the risk check's
// reason wins over the list's. Never adds, removes or reorders pairs, and leaves every other pair as it was.
void quarantine_risky_corrections(Settings& s);

}  // namespace q::settings
