#pragma once
// One line per message, prefixed "[quillomat] ": progress to stdout, failures to stderr. Lines from several
// threads never interleave.
#include <chrono>
#include <string>
#include <string_view>

#include "core/format.h"

namespace q::log {

void info(std::string_view line);   // stdout
void error(std::string_view line);  // stderr

template <typename... Args>
void info(q::format_string<Args...> fmt, Args&&... args) { info(std::string_view(q::format(fmt, std::forward<Args>(args)...))); }
template <typename... Args>
void error(q::format_string<Args...> fmt, Args&&... args) { error(std::string_view(q::format(fmt, std::forward<Args>(args)...))); }

// Whole milliseconds of a duration, for timing lines.
long long ms(std::chrono::steady_clock::duration d);

// Tests capture the lines instead of printing them; nullptr restores printing.
struct Sink {
    virtual ~Sink() = default;
    virtual void line(bool is_error, std::string_view text) = 0;  // text includes the prefix
};
void set_sink(Sink* sink);

}  // namespace q::log
