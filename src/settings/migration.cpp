/*
 * Switches off corrections whose source phrase is on a short built-in list or is objected to by
 * formatting::classify_correction, and records the reason on the pair.
 */
#include "settings/migration.h"

#include <array>

#include "core/text.h"
#include "formatting/risk.h"

namespace q::settings {

bool is_known_bad_correction(std::string_view from) {
    // Corrections that earlier versions could learn and that misfire on ordinary text.
    static constexpr std::array<std::string_view, 5> kKnownBad{"shark", "solar", "store", "gemini", "product"};
    const std::string t = text::ascii_lower(text::trim(from));
    for (std::string_view word : kKnownBad) {
        if (t == word) return true;
    }
    return false;
}

void quarantine_risky_corrections(Settings& s) {
    for (CorrectionPair& pair : s.correctionMap) {
        // Only the override exempts a pair; one that is already disabled is judged again and may
        // get a new reason.
        if (pair.riskOverride) continue;
        const bool listed = is_known_bad_correction(pair.from);
        std::optional<std::string> reason = formatting::classify_correction(pair.from);
        if (!listed && !reason) continue;
        pair.enabled = false;
        // At least one check matched, so no reason here means the list did.
        pair.quarantineReason = reason ? std::move(*reason) : std::string(kKnownBadReason);
    }
}

}  // namespace q::settings
