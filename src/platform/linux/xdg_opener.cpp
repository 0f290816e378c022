#include <glib.h>

#include "platform/opener.h"
#include "platform/process.h"

namespace q::platform {

Status open_url(const std::string& url) {
    auto pid = spawn_process({"xdg-open", url});
    if (!pid) return fail(pid.error());
    // The main loop reaps it, so no zombie is left behind.
    g_child_watch_add(*pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return {};
}

}  // namespace q::platform
