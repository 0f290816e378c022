#pragma once
// The host side of the page bridge: calls in (application commands to the calling window's worker pool, the
// shell's own "plugin:" commands checked against the access list and answered here), events out to every
// window that listens, held back until the window's page has loaded. A call is refused whole, before anything
// runs, when its name or arguments are not what a page of ours sends (shell/call_limits.h).
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/webview_shell.h"
#include "shell/commands.h"
#include "shell/worker_pool.h"

namespace q::shell {

// What the bridge needs of the shell around it; tests give their own.
struct BridgeHost {
    std::function<void(std::function<void()>)> post;  // run on the main loop, from any thread
    std::function<bool(const std::string& window, const std::string& script)> run_script;
    std::function<Status(const std::string& url)> open_url;
    // Shows the items in the file manager; `done` may run later, on any thread.
    std::function<void(const std::vector<std::filesystem::path>& items, std::function<void(Status)> done)>
        reveal_items;
    // The only folder whose contents may be revealed: the program's data folder.
    std::function<std::optional<std::filesystem::path>()> reveal_root;
    std::function<std::optional<std::string>(const std::string& window)> window_title;
    std::vector<std::string> windows;
    std::string app_name;
    std::string app_version;
    std::string app_identifier;
    unsigned workers = 8;  // per window
};

class Bridge {
public:
    explicit Bridge(BridgeHost host);

    // Main thread. The platform hands over only calls from our own pages.
    void handle_call(platform::PageCall call);
    void page_load(const std::string& window, platform::PageLoad load);
    void broadcast(const std::string& event, const std::string& payload_json);
    void emit_to(const std::string& window, const std::string& event, const std::string& payload_json);

    // Any thread.
    void emit(std::string event, const json::Value& payload);

    // The most events held for one window whose page is still loading; older ones are dropped first.
    static constexpr std::size_t kMaxPending = 512;

private:
    struct WindowState {
        bool loaded = false;
        std::uint32_t next_id = 1;
        std::map<std::string, std::map<std::uint32_t, std::uint32_t>> subscriptions;  // event -> id -> handler
        std::deque<std::string> pending;
    };

    Result<json::Value> plugin_call(const std::string& window, const std::string& name, const json::Value& args);
    Result<json::Value> listen(const std::string& window, const json::Value& args);
    Result<json::Value> unlisten(const std::string& window, const json::Value& args);
    Result<json::Value> emit_from_page(const std::string& name, const json::Value& args);
    void reveal(const json::Value& args, const Responder& respond);
    WorkerPool& pool_for(const std::string& window);
    void deliver(const std::string& window, WindowState& state, const std::string& event,
                 const std::string& payload_json);
    Responder responder_for(std::unique_ptr<platform::Reply> reply);

    BridgeHost host_;
    std::map<std::string, WindowState> windows_;
    // One pool per window, so one window's slow calls never wait for workers another window's calls hold.
    std::map<std::string, std::unique_ptr<WorkerPool>> pools_;
};

}  // namespace q::shell
