/*
 * Counts UTF-8 characters against a limit and words the refusal for a longer text.
 */
#include "shell/call_limits.h"

#include "core/json.h"

namespace q::shell::limits {

bool over(std::string_view text, std::size_t max_chars) {
    // Characters never outnumber bytes, so this needs no scan.
    if (text.size() <= max_chars) return false;
    std::size_t chars = 0;
    for (unsigned char c : text) {
        // Continuation bytes (10xxxxxx) are skipped: "é", bytes C3 A9, counts once.
        if ((c & 0xC0) != 0x80 && ++chars > max_chars) return true;
    }
    return false;
}

std::string too_long(std::string_view text, std::size_t max_chars) {
    return "too long (at most " + std::to_string(max_chars) + " characters): " + json::quoted_prefix(text);
}

}  // namespace q::shell::limits
