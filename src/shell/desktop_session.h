#pragma once
// Which kind of graphical session the program runs in. Keys, the foreground window and pasting go through
// X11, so in a Wayland session only X11 (XWayland) windows are served; the user is told so where they look:
// one log line at start-up, the diagnostics view and a notice in the manager.
#include <optional>
#include <string>

#include "core/json.h"

namespace q::shell {

// XDG_SESSION_TYPE is "wayland" (any case) or WAYLAND_DISPLAY is set and not empty.
bool wayland_session();

// The text the user reads about this session; none when nothing is amiss.
std::optional<std::string> session_notice();

// {"session":"x11"|"wayland","notice":text or null,"captureExclusion":false}: what the manager shows about
// this desktop. No X11 window can be kept out of screen captures, so captureExclusion is false here.
json::Value desktop_session();

// The start-up log line for a Wayland session (to stderr); nothing otherwise. Says it once per process.
void announce_desktop_session();

}  // namespace q::shell
