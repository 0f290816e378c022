#pragma once
// The llama-server child processes behind the fast and quality endpoints: which writing models are served and
// how (none, one server for both, or one each), starting them once per process, waiting until they answer,
// routing around one that did not come up, and stopping them at exit. Servers left behind by an earlier run
// are found through our own pid file and stopped only when they are still that run's llama-server.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace q::formatting {

inline constexpr std::string_view kFastModelId = "gemma-3-1b";
inline constexpr std::string_view kQualityModelId = "gemma-3-4b";
inline constexpr std::uint16_t kFastPort = 8081;  // also the single server's
inline constexpr std::uint16_t kQualityPort = 8082;
// 15 GiB of installed memory for two servers.
inline constexpr std::uint64_t kDualMemoryBytes = 15ULL << 30;

std::string chat_url(std::uint16_t port);
std::string health_url(std::uint16_t port);

struct NoSidecar {
    bool operator==(const NoSidecar&) const = default;
};
struct SingleSidecar {
    std::filesystem::path model;
    std::uint32_t context = 2048;
    bool operator==(const SingleSidecar&) const = default;
};
struct DualSidecars {
    std::filesystem::path fast;
    std::filesystem::path quality;
    bool operator==(const DualSidecars&) const = default;
};
using SidecarPlan = std::variant<NoSidecar, SingleSidecar, DualSidecars>;

// "none", "single" or "dual".
std::string plan_word(const SidecarPlan& plan);

// Dual with both files and at least kDualMemoryBytes; else single on the selected model (context 4096 when it
// is the quality model's path); else none.
SidecarPlan plan_sidecars(std::optional<std::filesystem::path> fast, std::optional<std::filesystem::path> quality,
                          std::optional<std::filesystem::path> single, std::uint64_t memory_bytes);

// The data folder's models/<name>, then the resource folder's models/formatters/<name>; the first that exists.
std::optional<std::filesystem::path> resolve_formatter_model_file(std::string_view file_name);
// The model one server would serve: QUILLOMAT_FORMATTER_MODEL when set and not blank, else activeFormatter.
std::optional<std::filesystem::path> select_formatter_model();
// The bundled server program in the resource folder, when it exists.
std::optional<std::filesystem::path> llama_server_program();

// What the plan is made from: the catalog's two writing models as found on disk, the selected model and the
// installed memory.
struct SidecarInputs {
    std::optional<std::filesystem::path> fast;
    std::optional<std::filesystem::path> quality;
    std::optional<std::filesystem::path> single;
    std::uint64_t memory_bytes = 0;
};
SidecarInputs discover_sidecar_inputs();

// The plan word start_sidecars would reach now; starts and probes nothing.
std::string formatter_sidecar_plan();

// The key this run's servers answer to: 32 random bytes as hex, made once per process.
const std::string& server_api_key();
// A folder only this user may enter: $XDG_RUNTIME_DIR/<identifier>, else <data folder>/private; created 0700,
// and refused when it is a link, belongs to someone else or cannot be made private.
std::optional<std::filesystem::path> private_dir();
// The key in a fresh file of the private folder, readable by us alone (0600), for llama-server's --api-key-file:
// given on the command line, the key would show in every user's process list.
std::optional<std::filesystem::path> write_server_key_file();
// Removes it; the servers have read it once they answer.
void remove_server_key_file();

// One llama-server on 127.0.0.1:port, output discarded, answering only requests with the key in `key_file`,
// without the endpoints this program does not use (web page, slots); tied to this process so it dies with it.
// Its pid, or nothing (logged) when it cannot start.
std::optional<pid_t> spawn_llama_server(const std::filesystem::path& program, const std::filesystem::path& model,
                                        std::uint16_t port, std::uint32_t context,
                                        const std::filesystem::path& key_file);

// Whether GET /health on the port answers 2xx before `seconds` pass (2 s per probe, 500 ms between probes).
bool wait_server_ready(std::uint16_t port, std::uint64_t seconds);

// Stops the servers of an earlier run recorded in our pid file, when each is still that llama-server (same
// program file, same start time, our user); anything else is left alone. The file is removed.
void stop_stale_servers();

// Once per process: stale servers, program, plan, start, wait, route, publish, QualityModelReadyFlag.
// Later calls do nothing.
void start_sidecars();

// The steps after planning, for a program and plan already known; `ready_wait` per server (120 s at start-up).
void run_sidecars(const std::filesystem::path& program, const SidecarPlan& plan, std::chrono::seconds ready_wait);

// Terminates and reaps every server this process started and removes the pid file; the exit hook calls it.
void stop_sidecars();

// QualityModelReadyFlag: the quality model is being served (false until start_sidecars sets it).
bool quality_model_ready();

// Where the pid file of the running servers lives (in the data folder).
std::optional<std::filesystem::path> sidecar_pid_file();

}  // namespace q::formatting
