#pragma once
// The desktop shell's windows: top-level windows each holding one web view, all on one web context, the
// custom scheme that serves the program's pages, the page bridge's transport and the main event loop.
// Everything here runs on the main thread except post_to_main and the Reply destructor.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace q::platform {

struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;          // loaded when the window is created
    std::string user_script;  // injected at document start, top frame, pages of the own origin only
    double width = 800;       // logical pixels
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool resizable = true;
    bool focus = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool click_through = false;  // clicks pass to the window below from the first map on
    std::vector<std::uint8_t> icon_rgba;  // square RGBA, empty for none
    std::uint32_t icon_size = 0;
};

// A monitor in physical pixels.
struct Monitor {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1.0;
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one page call, at most once, on the main thread. Destroying it unanswered (from any thread)
// leaves the page's promise pending.
struct Reply {
    virtual ~Reply() = default;
    virtual void resolve(const std::string& json) = 0;
    virtual void reject(const std::string& message) = 0;
};

// One call from a page. `args_json` is nothing when the page sent raw bytes instead of a JSON value.
struct PageCall {
    std::string window;
    std::string command;
    std::optional<std::string> args_json;
    std::unique_ptr<Reply> reply;
};

enum class PageLoad { started, finished };

struct ShellConfig {
    std::string scheme;      // "quillomat": pages are <scheme>://localhost/<path>
    std::string own_origin;  // pages whose URL starts with own_origin + "/" may call the bridge
    std::function<SchemeResponse(std::string_view path)> serve;
    std::function<void(PageCall call)> on_call;
    std::function<bool(const std::string& window)> on_close_request;  // true: the window stays
    std::function<void(const std::string& window, PageLoad load)> on_page_load;
    std::function<void(const std::string& url)> on_external_link;  // a link to another origin was followed
};

Status shell_init(ShellConfig config);
Status create_window(const WindowSpec& spec);
bool has_window(std::string_view label);

// Window requests; false when the window is missing.
bool show_window(std::string_view label);
bool hide_window(std::string_view label);
bool unminimize_window(std::string_view label);
bool focus_window(std::string_view label);
bool set_window_size(std::string_view label, double width, double height);
bool set_window_position(std::string_view label, double x, double y);
bool ignore_cursor_events(std::string_view label);
std::optional<Monitor> current_monitor(std::string_view label);
std::optional<std::string> window_title(std::string_view label);
bool window_visible(std::string_view label);

// Scripts in a window's page. The first is fire-and-forget; the second awaits a returned promise and answers
// its value as JSON text ("null" for undefined) or the exception's message.
bool run_script(std::string_view label, const std::string& script);
void call_async_script(std::string_view label, const std::string& function_body,
                       std::function<void(Result<std::string>)> done);

// Loads an address in a window. Host loads are not subject to the navigation policy, so tests may show a
// page of another origin and check what it can reach.
bool load_uri(std::string_view label, const std::string& uri);
bool load_html(std::string_view label, const std::string& html, const std::string& base_uri);

// Main loop.
void post_to_main(std::function<void()> fn);
bool on_main_thread();
int run_main_loop();  // returns the code given to quit_main_loop
void quit_main_loop(int code);
// SIGTERM, SIGINT and SIGHUP no longer end the process at once: `on_signal` runs on the main loop instead, so the
// program leaves through its normal exit path.
void on_termination_signals(std::function<void(int signal)> on_signal);

}  // namespace q::platform
