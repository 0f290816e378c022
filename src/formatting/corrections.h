#pragma once
// The user's correction map: each enabled pair rewrites whole-word occurrences of the phrase the recogniser hears
// ("from") into the text to write ("to"), pairs applied in list order, each on the output of the ones before.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace q::formatting {

struct Replaced {
    std::string text;
    std::uint64_t count = 0;
    bool operator==(const Replaced&) const = default;
};

// Reads the map from a settings snapshot and adds the number of replacements to correctionsApplied.
std::string apply_correction_map(std::string_view text);

// Reports nothing; the count is the total over all pairs.
Replaced apply_correction_pairs(std::string_view text, const std::vector<settings::CorrectionPair>& pairs);

// Leftmost-first, non-overlapping, whole-word (letters, digits and "_" are word characters), with only A to Z
// folded. A match that starts with a capital gets the first character of `to` in upper case.
Replaced replace_whole_word(std::string_view text, std::string_view from, std::string_view to);

}  // namespace q::formatting
