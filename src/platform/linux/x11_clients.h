#pragma once
// Which process is behind an X client: its pid through the X-Resource extension, and the program file that
// pid runs.
#include <X11/Xlib.h>
// Xlib's Status macro would clash with our Status type.
#undef Status

#include <optional>
#include <string>

namespace q::platform::x11 {

// The pid of the client that created `window`; 0 when the server cannot tell (a remote client, no
// X-Resource). The caller traps the error a vanished window causes.
long client_pid(Display* dpy, Window window);

// The file name of the program `pid` runs, without " (deleted)" for a program replaced on disk.
std::optional<std::string> program_of(long pid);

}  // namespace q::platform::x11
