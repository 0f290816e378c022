// Starts the language-model servers as the app does, reports what came of it as one JSON line on stdout
// ("PROBE {...}"), then leaves through the exit hook ("exit") or without it ("crash", as after a crash; "kill",
// killed outright by SIGKILL).
// Usage: llm_sidecar_probe (start | wait SECONDS) (exit | crash | kill)
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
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

struct EngineStateSink : q::events::Sink {
    q::json::Value last;
    void emit(std::string_view name, const q::json::Value& payload) override {
        if (name == "engine-state") last = payload;
    }
};

// The status of one request to the fast server, sent with libcurl directly rather than through our client.
long http_status(const std::string& method, const std::string& path, const std::string& body,
                 const std::vector<std::string>& headers) {
    CURL* h = curl_easy_init();
    if (!h) return -1;
    const std::string url = "http://127.0.0.1:8081" + path;
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    if (!body.empty()) list = curl_slist_append(list, "Content-Type: application/json");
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

}  // namespace

int main(int argc, char** argv) {
    using namespace q::formatting;
    if (argc < 3) return 2;
    const std::string how = argv[1];
    const std::string leave = argv[argc - 1];
    q::settings::load_settings();

    EngineStateSink events;
    q::events::set_sink(&events);
    q::dictation::set_compose_services({start_sidecars, warm_compose, formatter_sidecar_plan, wait_server_ready});

    if (how == "start") {
        start_sidecars();
    } else {
        // The start-up sequence with a shorter readiness deadline, for servers that never answer.
        stop_stale_servers();
        const auto program = llama_server_program();
        if (!program) return 3;
        SidecarInputs in = discover_sidecar_inputs();
        run_sidecars(*program, plan_sidecars(in.fast, in.quality, in.single, in.memory_bytes),
                     std::chrono::seconds(std::stoi(argv[2])));
    }
    q::dictation::emit_engine_state();

    // One short request on each endpoint, as the formatting passes make them.
    auto ask = [](bool quality) {
        ChatCompletionRequest r = build_structured_request("hello there");
        r.max_tokens = 8;
        auto answer = call_local_llm(r, std::chrono::seconds(30), quality);
        return answer ? std::string("ok") : answer.error();
    };
    q::json::Value report = q::json::Value::object();
    report["plan"] = formatter_sidecar_plan();
    report["fast"] = llm_endpoints().fast;
    report["quality"] = llm_endpoints().quality;
    report["qualityReady"] = quality_model_ready();
    report["health8081"] = wait_server_ready(kFastPort, 1);
    report["health8082"] = wait_server_ready(kQualityPort, 1);
    report["askFast"] = ask(false);
    report["askQuality"] = ask(true);
    report["engineState"] = events.last;
    const auto pid_file = sidecar_pid_file();
    report["pidFile"] = pid_file ? q::files::read_all(*pid_file).value_or("") : "";
    // What anyone else on this machine (another program, a web page) gets from the fast server.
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
    report["keyFileLeft"] = private_dir() && std::filesystem::exists(*private_dir() / "llama-server.key");
    std::printf("PROBE %s\n", q::json::write_compact(report).c_str());
    std::fflush(stdout);

    q::events::set_sink(nullptr);
    if (leave == "crash") _exit(0);
    if (leave == "kill") ::kill(::getpid(), SIGKILL);
    stop_sidecars();  // what the application's exit hook runs
    return 0;
}
