#pragma once
// The learning log read back as JSON values, the way every reader of it sees the file: it is appended to without
// a lock, so a line caught half-written simply fails to parse and is skipped.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace q::learning {

// Lines split at LF with a CR before the LF dropped; a last line without LF counts, an empty text has no line.
// Lines that do not parse as JSON (empty ones included) are left out.
std::vector<json::Value> parse_log_lines(std::string_view text);

// The log file's parsed lines; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::vector<json::Value>> read_log_lines(const std::filesystem::path& log);

}  // namespace q::learning
