/*
 * Decides from the environment whether this is a Wayland session, and tells the page through a
 * JSON answer and the log through a single error line.
 */
#include "shell/desktop_session.h"

#include <mutex>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"

namespace q::shell {

bool wayland_session() {
    // Either sign is enough: " Wayland " matches once trimmed and lower-cased, and with "x11" here
    // a non-empty WAYLAND_DISPLAY still decides for Wayland.
    if (auto type = env::raw("XDG_SESSION_TYPE"); type && text::ascii_lower(text::trim(*type)) == "wayland")
        return true;
    auto display = env::raw("WAYLAND_DISPLAY");
    return display && !display->empty();
}

std::optional<std::string> session_notice() {
    if (!wayland_session()) return std::nullopt;
    return "This is a Wayland session: Quillomat works only with X11 windows. Keys pressed in Wayland windows are "
           "not heard and nothing is pasted into them. Log in to an X11 session (often \"Xorg\" on the login "
           "screen) to dictate everywhere.";
}

json::Value desktop_session() {
    json::Value out = json::Value::object();
    // Whatever isn't recognised as Wayland is reported as "x11", even with neither variable set.
    out["session"] = wayland_session() ? "wayland" : "x11";
    auto notice = session_notice();
    out["notice"] = notice ? json::Value(*notice) : json::Value(nullptr);
    out["captureExclusion"] = false;
    return out;
}

void announce_desktop_session() {
    static std::once_flag said;
    if (!wayland_session()) return;
    // Repeated or concurrent calls log the line once per process.
    std::call_once(said, [] {
        log::error("Wayland session: only X11 windows are served; keys typed in Wayland windows are not heard "
                   "and nothing is pasted into them");
    });
}

}  // namespace q::shell
