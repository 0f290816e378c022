// Starts the language-model servers as the app does, reports what came of it as one JSON line on stdout
// ("PROBE {...}"), then leaves through the exit hook ("exit") or without it ("crash", as after a crash).
// Usage: llm_sidecar_probe (start | wait SECONDS) (exit | crash)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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
    std::printf("PROBE %s\n", q::json::write_compact(report).c_str());
    std::fflush(stdout);

    q::events::set_sink(nullptr);
    if (leave == "crash") _exit(0);
    stop_sidecars();  // what the application's exit hook runs
    return 0;
}
