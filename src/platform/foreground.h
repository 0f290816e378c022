#pragma once
// The window that has the focus: its program's file name and its title.
#include <optional>
#include <string>
#include <string_view>

namespace q::platform::foreground {

class Probe {
  public:
    virtual ~Probe() = default;
    // The file name (no folder) of the foreground window's program, as the system names it; nothing when
    // there is no foreground window or its program cannot be found.
    virtual std::optional<std::string> program_file() = 0;
    // The title as the window reports it; nothing when there is no foreground window.
    virtual std::optional<std::string> title() = 0;
};

Probe& probe();
void set_probe(Probe* replacement);  // nullptr restores the system's
Probe& system_probe();

// A title cut to at most 511 UTF-16 units, never inside a character (invalid bytes become U+FFFD first).
std::string cut_title(std::string_view title);

}  // namespace q::platform::foreground
