// X-Resource declares with Xlib's Status, which our header takes away.
#include <X11/Xlib.h>
#include <sys/types.h>
// clang-format off
#include <X11/extensions/XRes.h>
// clang-format on

#include "platform/linux/x11_clients.h"

#include <filesystem>
#include <string_view>

namespace q::platform::x11 {

long client_pid(Display* dpy, Window window) {
    int event = 0, error = 0;
    if (!XResQueryExtension(dpy, &event, &error)) return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(dpy, 1, &spec, &count, &values) != Success) return 0;
    long pid = 0;
    // Stops at the first positive pid; entries of another id type are passed over.
    for (long i = 0; i < count && pid <= 0; ++i) {
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

std::optional<std::string> program_of(long pid) {
    if (pid <= 0) return std::nullopt;
    std::error_code err;
    // Reads the link's own text, so it works even when the program file is gone from disk. With
    // `err` given, an exited process or a denied read ends in nullopt, not an exception.
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", err);
    if (err) return std::nullopt;
    std::string name = exe.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    // The suffix is 10 characters: "foo (deleted)" has 13 and is cut to "foo". The strict size
    // comparison leaves a name made of nothing but the suffix whole.
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace q::platform::x11
