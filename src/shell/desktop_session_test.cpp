// Which session the program runs in, and what the user is told about a Wayland one.
#include "shell/desktop_session.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace q::shell {
namespace {

using q::testing::ScopedEnv;

// Each row gives both variables, so the expected answer does not hang on the desktop that runs the
// tests.
struct SessionCase {
    const char* session_type;     // nullptr: unset
    const char* wayland_display;  // nullptr: unset
    bool wayland;
};

// Either variable is enough: "tty" with "wayland-0" counts as Wayland. An empty WAYLAND_DISPLAY
// counts as unset, and the session type is compared whole, so "waylandish" does not match.
TEST(DesktopSession, WaylandIsToldFromEitherVariable) {
    const std::vector<SessionCase> cases = {
        {"x11", nullptr, false},      {nullptr, nullptr, false},     {"wayland", nullptr, true},
        {"Wayland", nullptr, true},   {"tty", "wayland-0", true},    {"x11", "", false},
        {nullptr, "wayland-1", true}, {"waylandish", nullptr, false},
    };
    for (const SessionCase& c : cases) {
        ScopedEnv type("XDG_SESSION_TYPE", c.session_type);
        ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
        const std::string name = std::string(c.session_type ? c.session_type : "(unset)") + " / " +
                                 (c.wayland_display ? c.wayland_display : "(unset)");
        EXPECT_EQ(wayland_session(), c.wayland) << name;
        const json::Value d = desktop_session();
        EXPECT_EQ(d.at("session"), c.wayland ? "wayland" : "x11") << name;
        EXPECT_EQ(d.at("notice").is_string(), c.wayland) << name;
        EXPECT_EQ(d.at("captureExclusion"), false) << name;
    }
}

TEST(DesktopSession, TheNoticeSaysOnlyX11WindowsWork) {
    ScopedEnv type("XDG_SESSION_TYPE", "wayland");
    auto notice = session_notice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("works only with X11 windows"), std::string::npos) << *notice;
}

TEST(DesktopSession, AWaylandStartLogsOneLineAndAnX11StartNone) {
    q::testing::ErrorLog lines;
    log::set_sink(&lines);
    {
        ScopedEnv type("XDG_SESSION_TYPE", "x11");
        // Cleared as well, because on a Wayland desktop this variable alone would turn the X11
        // half into a Wayland one.
        ScopedEnv display("WAYLAND_DISPLAY", nullptr);
        announce_desktop_session();
    }
    EXPECT_TRUE(lines.errors.empty());
    {
        ScopedEnv type("XDG_SESSION_TYPE", "wayland");
        announce_desktop_session();
        // The repeated call must add nothing. The line is said once per process, so an
        // announcement made earlier in this process would leave none to count here.
        announce_desktop_session();
    }
    // The sink points at a local object, so it is taken away before the ASSERT below, which can
    // leave the function early.
    log::set_sink(nullptr);
    ASSERT_EQ(lines.errors.size(), 1u);
    EXPECT_NE(lines.errors[0].find("Wayland session: only X11 windows are served"), std::string::npos)
        << lines.errors[0];
}

}  // namespace
}  // namespace q::shell
