// Starts the language-model servers as the app does, reports what came of it as one JSON line on stdout
// ("PROBE {...}"), then leaves through the exit hook ("exit") or without it ("crash", as after a crash;
// "kill", killed outright by SIGKILL). "hold" waits for a line on stdin after the report, asks both endpoints
// again ("AGAIN {...}") and leaves through the exit hook: another run can be started beside it meanwhile.
// With --old-ports the probe first moves into a network of its own where it listens on 127.0.0.1:8081 and
// 8082, where the servers used to listen, asks both endpoints before the servers start, and reports how many
// connections reached those ports ("oldPorts").
// Usage: llm_sidecar_probe [--old-ports] (start | wait SECONDS) (exit | crash | kill | hold)
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/files.h"
#include "core/json.h"
#include "dictation/engine.h"
#include "formatting/compose.h"
#include "formatting/format.h"
#include "formatting/servers.h"
#include "settings/store.h"

namespace {

using namespace q::formatting;

struct EngineStateSink : q::events::Sink {
    q::json::Value last;
    void emit(std::string_view name, const q::json::Value& payload) override {
        if (name == "engine-state") last = payload;
    }
};

// The status of one request to the fast server, sent with libcurl directly rather than through our client.
long http_status(const std::string& method, const std::string& path, const std::string& body,
                 const std::vector<std::string>& headers) {
    const auto socket = server_socket(LlmServer::fast);
    CURL* h = curl_easy_init();
    if (!h || !socket) return -1;
    const std::string url = "http://localhost" + path;
    const std::string socket_path = socket->string();
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    if (!body.empty()) list = curl_slist_append(list, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket_path.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    long status = -1;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
    return status;
}

// A network namespace of our own with its loopback up, so that the old fixed ports are ours to listen on
// whatever else runs on this machine. Root needs only the network namespace; anyone else also a user
// namespace that maps them to themselves. Must run before any thread starts.
bool enter_private_network() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        auto write = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok =
                fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return ok;
        };
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return up;
}

// Listens on 127.0.0.1:port and counts the connections it accepts; it never answers.
class PortListener {
  public:
    explicit PortListener(std::uint16_t port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(fd_, 64) == 0;
        if (listening_)
            thread_ = std::thread([this] {
                for (;;) {
                    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) return;
                    ++accepted_;
                    ::close(c);
                }
            });
    }
    ~PortListener() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends the accept
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    bool listening() const { return listening_; }
    // Connections that reached the port so far: a marker connection of our own is made and, the backlog being
    // accepted in order, everything before it has been counted once the marker is.
    int others() {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(c);
            return -1;
        }
        const int target = ++markers_;
        char byte;
        ::recv(c, &byte, 1, 0);  // returns once the listener has accepted and closed it
        ::close(c);
        return accepted_.load() - target;
    }

  private:
    std::uint16_t port_;
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<int> accepted_{0};
    int markers_ = 0;
    std::thread thread_;
};

// How long a request to a running server may take: a minute holds in the slowest build on a busy machine, and
// a server that answers is not waited for longer.
constexpr std::chrono::seconds kAnswerDeadline{60};

// One short request on an endpoint, as the formatting passes make them: "ok" or the error.
std::string ask(bool quality, std::chrono::milliseconds limit) {
    ChatCompletionRequest r = build_structured_request("hello there");
    r.max_tokens = 8;
    auto answer = call_local_llm(r, limit, quality);
    return answer ? std::string("ok") : answer.error();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool old_ports = !args.empty() && args.front() == "--old-ports";
    if (old_ports) args.erase(args.begin());
    if (args.size() < 2) return 2;
    const std::string how = args.front();
    const std::string leave = args.back();

    q::json::Value report = q::json::Value::object();
    std::vector<std::unique_ptr<PortListener>> listeners;
    if (old_ports) {
        report["privateNetwork"] = enter_private_network();
        if (report["privateNetwork"] == true)
            for (std::uint16_t port : {8081, 8082}) listeners.push_back(std::make_unique<PortListener>(port));
    }
    q::settings::load_settings();

    EngineStateSink events;
    q::events::set_sink(&events);
    q::dictation::set_compose_services(
        {start_sidecars, warm_compose, formatter_sidecar_plan,
         [](LlmServer server, std::uint64_t seconds) { return wait_server_ready(server, seconds); }});

    if (old_ports) {
        // Before the servers are up: every request fails at once, and a dictation gets the rules' text.
        report["askFastBeforeStart"] = ask(false, std::chrono::seconds(2));
        report["askQualityBeforeStart"] = ask(true, std::chrono::seconds(2));
        const std::string spoken = "number one apples number two pears";
        report["structuredBeforeStartIsTheRules"] = format_dictation(spoken, {PolishKind::structured, ""}) ==
                                                    format_dictation(spoken, {PolishKind::light, ""});
    }

    if (how == "start") {
        start_sidecars();
    } else {
        // The start-up sequence with a shorter readiness deadline, for servers that never answer.
        stop_stale_servers();
        const auto program = llama_server_program();
        if (!program) return 3;
        SidecarInputs in = discover_sidecar_inputs();
        run_sidecars(*program, plan_sidecars(in.fast, in.quality, in.single, in.memory_bytes),
                     std::chrono::seconds(std::stoi(args[1])));
    }
    q::dictation::emit_engine_state();

    report["plan"] = formatter_sidecar_plan();
    report["fast"] = llm_endpoints().fast;
    report["quality"] = llm_endpoints().quality;
    const auto fast_socket = server_socket(LlmServer::fast);
    report["runDir"] = fast_socket ? fast_socket->parent_path().string() : "";
    report["qualityReady"] = quality_model_ready();
    report["healthFast"] = wait_server_ready(LlmServer::fast, 1);
    report["healthQuality"] = wait_server_ready(LlmServer::quality, 1);
    report["askFast"] = ask(false, kAnswerDeadline);
    report["askQuality"] = ask(true, kAnswerDeadline);
    report["engineState"] = events.last;
    const auto pid_file = sidecar_pid_file();
    report["pidFile"] = pid_file ? q::files::read_all(*pid_file).value_or("") : "";
    // What anyone else of this user (another program, a page that found the socket) gets from the fast
    // server.
    const std::string chat_body = R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":4})";
    const std::string bearer = "Authorization: Bearer " + server_api_key();
    report["others"] = {
        {"chatFromAPage", http_status("POST", "/v1/chat/completions", chat_body, {"Origin: https://pages.example"})},
        {"chatFromAPageWithOurOrigin",
         http_status("POST", "/v1/chat/completions", chat_body, {"Origin: quillomat://localhost"})},
        {"chatWithoutKey", http_status("POST", "/v1/chat/completions", chat_body, {})},
        {"chatWithAWrongKey",
         http_status("POST", "/v1/chat/completions", chat_body, {"Authorization: Bearer 0123456789abcdef"})},
        {"completionWithoutKey", http_status("POST", "/completion", R"({"prompt":"hi","n_predict":2})", {})},
        {"propsWithoutKey", http_status("GET", "/props", "", {})},
        {"slotsWithKey", http_status("GET", "/slots", "", {bearer})},
        {"pageWithKey", http_status("GET", "/", "", {bearer})},
        {"chatWithKey", http_status("POST", "/v1/chat/completions", chat_body, {bearer})},
    };
    bool key_shown = false;
    std::istringstream pids(report["pidFile"].get<std::string>());
    for (std::string line; std::getline(pids, line);) {
        const std::string cmdline =
            q::files::read_all("/proc/" + line.substr(0, line.find(' ')) + "/cmdline").value_or("");
        key_shown = key_shown || cmdline.find(server_api_key()) != std::string::npos;
    }
    report["keyInCommandLine"] = key_shown;
    report["keyFileLeft"] =
        fast_socket && std::filesystem::exists(fast_socket->parent_path() / "llama-server.key");
    if (!listeners.empty()) {
        q::json::Value counts = q::json::Value::array();
        for (auto& l : listeners) counts.push_back(l->listening() ? l->others() : -1);
        report["oldPorts"] = counts;
    }
    std::printf("PROBE %s\n", q::json::write_compact(report).c_str());
    std::fflush(stdout);

    if (leave == "hold") {
        std::string line;
        std::getline(std::cin, line);
        q::json::Value again = {{"askFast", ask(false, kAnswerDeadline)},
                                {"askQuality", ask(true, kAnswerDeadline)},
                                {"healthFast", wait_server_ready(LlmServer::fast, 1)}};
        std::printf("AGAIN %s\n", q::json::write_compact(again).c_str());
        std::fflush(stdout);
    }
    q::events::set_sink(nullptr);
    if (leave == "crash") _exit(0);
    if (leave == "kill") ::kill(::getpid(), SIGKILL);
    stop_sidecars();  // what the application's exit hook runs
    return 0;
}
