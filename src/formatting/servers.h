#pragma once
// The llama-server child processes behind the fast and quality endpoints: which writing models are served and
// how (none, one server for both, or one each), starting them once per process, waiting until they answer,
// routing around one that did not come up, and stopping them at exit. Servers left behind by an earlier run
// are found through our own pid file and stopped only when they are still that run's llama-server.
// The servers listen on Unix sockets in a folder of this run that only this user may enter, never on a network
// port: no other user, and no program that took a port first, can hear or answer a dictation; and two runs
// (two users, or the tests beside the program) never meet.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace q::formatting {

inline constexpr std::string_view kFastModelId = "gemma-3-1b";
inline constexpr std::string_view kQualityModelId = "gemma-3-4b";
// 15 GiB of installed memory for two servers.
inline constexpr std::uint64_t kDualMemoryBytes = 15ULL << 30;

// The fast server is also the single server when only one runs.
enum class LlmServer { fast, quality };
// "fast.sock" or "quality.sock", in the run folder.
std::string_view socket_name(LlmServer server);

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

// The longest socket path a sockaddr_un holds with its terminating NUL.
inline constexpr std::size_t kMaxSocketPath = 107;
// A new folder that only this user may enter (0700, ours, not a link), for one run's sockets and key file:
// under $XDG_RUNTIME_DIR when that is ours and private, else under the temp folder ($TMPDIR, then /tmp); the
// first whose socket paths fit kMaxSocketPath. It holds a "run" file naming this process, so that the folders
// of runs that have ended (killed outright) are found and removed before a new one is made there. Nothing
// when no such folder can be made.
std::optional<std::filesystem::path> make_run_dir();
// Removes what a run folder holds (sockets, key file, "run") and the folder itself.
void remove_run_dir(const std::filesystem::path& dir);
// This run's folder, made on first use; nothing when none can be made.
std::optional<std::filesystem::path> run_dir();
// The socket of this run's server, once the run folder exists (the servers are being started); else nothing.
std::optional<std::filesystem::path> server_socket(LlmServer server);
// The key in a fresh file of the run folder, readable by us alone (0600), for llama-server's --api-key-file:
// given on the command line, the key would show in every user's process list. The key is the second lock: a
// program of this same user could still reach the sockets.
std::optional<std::filesystem::path> write_server_key_file();
// Removes it; the servers have read it once they answer.
void remove_server_key_file();

// One llama-server listening on the Unix socket `socket` (a file left there is removed first), output
// discarded, answering only requests with the key in `key_file`, without the endpoints this program does not use
// (web page, slots); tied to this process so it dies with it. Its pid, or nothing (logged) when it cannot start.
std::optional<pid_t> spawn_llama_server(const std::filesystem::path& program, const std::filesystem::path& model,
                                        const std::filesystem::path& socket, std::uint32_t context,
                                        const std::filesystem::path& key_file);

// Whether GET /health on the socket answers 2xx before `seconds` pass (2 s per probe, 500 ms between probes).
bool wait_socket_ready(const std::filesystem::path& socket, std::uint64_t seconds);
// The same for this run's server; false at once when this run has started no servers.
bool wait_server_ready(LlmServer server, std::uint64_t seconds);

// Stops the servers of an earlier run recorded in our pid file, when each is still that llama-server (same
// program file, same start time, our user) and no running copy of this program is its parent (another run
// with the same data folder); anything else is left alone. The file is removed.
void stop_stale_servers();

// Once per process: stale servers, program, plan, start, wait, route, publish, QualityModelReadyFlag.
// Later calls do nothing.
void start_sidecars();

// The steps after planning, for a program and plan already known; `ready_wait` per server (120 s at start-up).
void run_sidecars(const std::filesystem::path& program, const SidecarPlan& plan, std::chrono::seconds ready_wait);

// Terminates and reaps every server this process started and removes the pid file and the run folder; the exit
// hook calls it.
void stop_sidecars();

// QualityModelReadyFlag: the quality model is being served (false until start_sidecars sets it).
bool quality_model_ready();

// Where the pid file of the running servers lives (in the data folder).
std::optional<std::filesystem::path> sidecar_pid_file();

}  // namespace q::formatting
