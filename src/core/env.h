#pragma once
// Environment variables, read afresh at each use so a change is seen without a restart.
#include <cstdint>
#include <optional>
#include <string>

namespace q::env {

// The raw value, or nothing when unset.
std::optional<std::string> raw(const char* name);

// The value when set and valid UTF-8; a value that is not UTF-8 counts as unset.
std::optional<std::string> text(const char* name);

// A number: ASCII digits with one optional leading "+", nothing else (no spaces, no sign "-", no fraction).
// Anything else, or unset, silently gives `fallback`; a valid number is then clamped to [lo, hi].
std::uint64_t number(const char* name, std::uint64_t fallback, std::uint64_t lo, std::uint64_t hi);

// A word: trimmed of ASCII white space and ASCII-lower-cased; nothing when unset or empty after trimming.
std::optional<std::string> word(const char* name);

// A flag word: "1", "true", "yes", "on" give true; "0", "false", "no", "off" give false; else `fallback`.
bool flag(const char* name, bool fallback);

}  // namespace q::env
