#pragma once
// Files that must never be half-written, and append-only JSON-lines logs.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace q::files {

// Writes `bytes` to `<path>.tmp`, fsyncs it, renames it over `path`, then fsyncs the folder. A crash at any
// moment leaves either the old or the new file complete.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Appends one line (a newline is added) with a single write(2) on an O_APPEND descriptor. A file whose last line
// was cut short (no line break at its end) first gets one, so the new line always starts on a line of its own.
Status append_line(const std::filesystem::path& path, std::string_view line);

// The whole file, or a message naming the path and the system error.
Result<std::string> read_all(const std::filesystem::path& path);

// Creates the folder and its parents; succeeds when it already exists.
Status ensure_dir(const std::filesystem::path& dir);

}  // namespace q::files
