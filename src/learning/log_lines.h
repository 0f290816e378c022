#pragma once
// The learning log read back, the one way every reader of it sees the file. The log is appended to without a
// lock and can be damaged by a crash or a full disk, so a line that is not valid UTF-8 or not JSON is skipped
// on its own and reported once per process; the lines around it still count.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace q::learning {

// Lines split at LF with a CR before the LF dropped; a last line without LF counts, an empty text has no
// line. Blank lines are left out quietly; a line that is not valid UTF-8 or does not parse as JSON is left
// out with one error line naming its number and what was wrong (never its content).
std::vector<json::Value> parse_log_lines(std::string_view text);

// The log file's parsed lines as above; nothing only when the file is missing or cannot be read.
std::optional<std::vector<json::Value>> read_log_lines(const std::filesystem::path& log);

// The learning log's lines as above; none when there is no data folder or the log cannot be read.
std::vector<json::Value> read_learning_log();

// A line the readers can join by id: an object with a string "id" and "kind" "dictation" or "label".
struct LogRecord {
    const json::Value* line;
    std::string id;
    bool dictation;  // else a label
};
std::vector<LogRecord> log_records(const std::vector<json::Value>& lines);

// The member as a string; nothing when it is absent or of another type.
std::optional<std::string> string_field(const json::Value& line, const char* key);

// Tests only: forget which damaged lines were already reported.
void forget_reported_log_lines_for_tests();

}  // namespace q::learning
