#include "formatting/servers.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "core/env.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "formatting/llm_client.h"
#include "models/catalog.h"
#include "models/downloads.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/store.h"

namespace q::formatting {

namespace fs = std::filesystem;

namespace {

// Stays false until run_sidecars has finished its waits, so a reader sees true only after the
// quality model has answered a health check.
std::atomic<bool> g_quality_ready{false};
// Set by the first start_sidecars and not cleared by stop_sidecars, so servers are started at most
// once per process.
std::atomic<bool> g_started{false};

// Pids of the servers this process started, with what identifies each process beyond its pid.
struct RecordedServer {
    pid_t pid = 0;
    unsigned long long start_ticks = 0;
    std::string exe;
};
std::mutex g_recorded_mutex;
std::vector<RecordedServer> g_recorded;

// The key file written for this run's servers, until it is removed.
std::mutex g_key_mutex;
std::optional<fs::path> g_key_file;

// This run's folder, from its first use until the exit hook removes it, with the descriptor it was opened by
// when it was made: what we make there is made through it, so never in a folder that took its place.
struct RunFolder {
    fs::path path;
    int fd = -1;
};
std::mutex g_run_dir_mutex;
std::optional<RunFolder> g_run_dir;

constexpr std::string_view kRunDirPrefix = "quillomat-";
constexpr std::string_view kRunFile = "run";
// The "run" file is written whole under this name, then moved into place.
constexpr std::string_view kNewRunFile = "run.new";
constexpr std::string_view kKeyFile = "llama-server.key";

// Reads when a process started, in clock ticks since boot. The value stays fixed for the life of
// the process, so a pid together with it tells the process from a later one that was given the
// same pid.
std::optional<unsigned long long> process_start_ticks(pid_t pid) {
    auto stat = q::files::read_all("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name may hold spaces and parentheses; the fields after the last ')' start at field 3.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    // Field 3 is the first one after the ')', so twenty reads leave field 22, the start time, in
    // `field`.
    for (int n = 3; n <= 22; ++n)
        if (!(fields >> field)) return std::nullopt;
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

// The link gives the path of the running program. Reading it fails when the process is gone or may
// not be inspected, and callers then get nothing.
std::optional<std::string> process_exe(pid_t pid) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return exe.string();
}

// Relies on /proc/<pid> normally belonging to the user the process runs as. A process that no
// longer exists counts as not ours.
bool process_is_ours(pid_t pid) {
    struct stat st{};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
    return st.st_uid == ::getuid();
}

// Whether the process's parent is another running copy of this program: a server of another run that shares
// our data folder, alive because its run is (the servers die with the run that started them).
bool parent_is_another_run(pid_t pid) {
    auto stat = q::files::read_all("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long long parent = 0;
    // A parent of 1 means the server was orphaned and handed to init, so its run is over. Our own
    // pid as parent is no other run either.
    if (!(fields >> state >> parent) || parent <= 1 || parent == ::getpid()) return false;
    const auto own = process_exe(::getpid());
    // Testing `own` first matters: two paths that could not be read would otherwise compare as
    // equal. An orphan adopted by some other program also fails here, because that program's path
    // differs from ours.
    return own && process_exe(static_cast<pid_t>(parent)) == own;
}

// Gone, or a zombie waiting for a parent that is not us.
bool process_gone(pid_t pid) {
    auto stat = q::files::read_all("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const std::size_t close = stat->rfind(')');
    // The state letter comes after ") ", two bytes past the parenthesis: in "812 (llama-server) Z
    // 1" it is the Z.
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

// Polls /proc because waitpid works only for children, and these servers were started by an
// earlier run. The state is checked before the deadline, so even a limit of zero looks once.
bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One line per server, "<pid> <start ticks> <exe>". The path comes last because it may hold
// spaces; stop_stale_servers reads it as the rest of the line.
std::string pid_file_text(const std::vector<RecordedServer>& servers) {
    std::string text;
    for (const RecordedServer& s : servers)
        text += std::to_string(s.pid) + " " + std::to_string(s.start_ticks) + " " + s.exe + "\n";
    return text;
}

void record_servers(const std::vector<pid_t>& pids) {
    // Held until the file is written, so of two calls at once the later one writes the fuller
    // list. The file is rewritten from all servers recorded so far, not just the new ones.
    std::lock_guard lock(g_recorded_mutex);
    for (pid_t pid : pids) {
        RecordedServer s;
        s.pid = pid;
        // A process that cannot be read is recorded with 0 ticks and an empty path.
        // stop_stale_servers passes over a line without a path, so such an entry never leads to a
        // signal.
        s.start_ticks = process_start_ticks(pid).value_or(0);
        s.exe = process_exe(pid).value_or("");
        g_recorded.push_back(std::move(s));
    }
    const auto path = sidecar_pid_file();
    if (!path) return;
    if (auto dir = q::files::ensure_dir(path->parent_path()); !dir) return;
    if (auto written = q::files::write_atomic(*path, pid_file_text(g_recorded)); !written)
        q::log::error("cannot record the llama-server pids: {}", written.error());
}

void publish(const fs::path& fast, const fs::path& quality) {
    set_llm_endpoints(fast.string(), quality.string());
}

// A folder of ours that no one else may enter: a real directory (not a link), owned by us, no access for
// others.
bool private_to_us(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool private_to_us(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && private_to_us(st);
}

// The folder at `dir` opened as it is now, when it is private to us (a link is not followed).
int open_private_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !private_to_us(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether `dir` still names the folder `fd` was opened on.
bool still_names(const fs::path& dir, int fd) {
    struct stat there {}, ours {};
    return ::lstat(dir.c_str(), &there) == 0 && ::fstat(fd, &ours) == 0 && there.st_dev == ours.st_dev &&
           there.st_ino == ours.st_ino && private_to_us(there);
}

// Empties the folder open on `fd` of what a run leaves there.
void empty_run_folder(int fd) {
    for (std::string_view name : {socket_name(LlmServer::fast), socket_name(LlmServer::quality), kKeyFile,
                                  kNewRunFile, kRunFile})
        ::unlinkat(fd, std::string(name).c_str(), 0);
}

// "<pid> <start ticks>" of this process, for the "run" file.
std::string this_run() {
    return std::to_string(::getpid()) + " " + std::to_string(process_start_ticks(::getpid()).value_or(0)) +
           "\n";
}

// A file that did not exist in the folder open on `dir`, readable by us alone, written whole under
// `writing` and only then given its name: no one ever reads it half-written.
bool write_new_file(int dir, std::string_view writing, std::string_view name, const std::string& text) {
    const std::string temp(writing), final_name(name);
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written && ::renameat(dir, temp.c_str(), dir, final_name.c_str()) == 0) return true;
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
}

// Whether the run that made `dir` may still be running: its "run" file names a live process with that start
// time. A folder without a "run" file, or with one that says nothing yet (as an older copy of the program
// leaves it for a moment while it writes it), may be one being made right now, and counts as alive.
bool run_alive(const fs::path& dir) {
    auto text = q::files::read_all(dir / kRunFile);
    if (!text) return true;
    std::istringstream fields(*text);
    long long pid = 0;
    unsigned long long ticks = 0;
    if (!(fields >> pid >> ticks)) return true;
    if (pid <= 0) return false;
    const auto now = process_start_ticks(static_cast<pid_t>(pid));
    return now && (ticks == 0 || *now == ticks);
}

// The folders of our runs that have ended (killed outright, so no exit hook ran), in `base`.
void remove_ended_runs(const fs::path& base) {
    std::error_code ec;
    // With an error code in place of exceptions, a base that cannot be listed just yields no
    // folders, and an error on the way ends the walk.
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        const std::string name = dir.filename().string();
        // mkdtemp replaces six X characters, so a folder of ours has a name of 10 + 6 = 16
        // characters.
        if (!name.starts_with(kRunDirPrefix) || name.size() != kRunDirPrefix.size() + 6) continue;
        // Ownership is checked first, so the "run" file in another user's folder is not even read.
        if (!private_to_us(dir) || run_alive(dir)) continue;
        remove_run_dir(dir);
    }
}

// Where run folders may go, in order of preference.
std::vector<fs::path> run_dir_bases() {
    std::vector<fs::path> bases;
    if (auto runtime = q::env::text("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
        if (private_to_us(*runtime)) bases.emplace_back(*runtime);
    if (auto tmp = q::env::text("TMPDIR"); tmp && fs::path(*tmp).is_absolute()) bases.emplace_back(*tmp);
    bases.emplace_back("/tmp");
    return bases;
}

// A new run folder and the descriptor it is used through.
std::optional<RunFolder> make_run_folder() {
    for (const fs::path& base : run_dir_bases()) {
        std::string pattern = (base / (std::string(kRunDirPrefix) + "XXXXXX")).string();
        if (pattern.size() + 1 + socket_name(LlmServer::quality).size() > kMaxSocketPath) continue;
        remove_ended_runs(base);
        if (::mkdtemp(pattern.data()) == nullptr) continue;
        const fs::path dir = pattern;
        // mkdtemp made it 0700; a base that others may write to is why it is checked all the same.
        const int fd = open_private_dir(dir);
        if (fd < 0) continue;
        if (!write_new_file(fd, kNewRunFile, kRunFile, this_run())) {
            ::close(fd);
            ::rmdir(dir.c_str());
            continue;
        }
        return RunFolder{dir, fd};
    }
    return std::nullopt;
}

// This run's folder, made on first use, while its name still leads to it. The lock is held.
std::optional<RunFolder> current_run_folder() {
    if (!g_run_dir) g_run_dir = make_run_folder();
    if (!g_run_dir) return std::nullopt;
    if (!still_names(g_run_dir->path, g_run_dir->fd)) {
        q::log::error("the run folder {} was removed or replaced; nothing more is made there",
                      g_run_dir->path.string());
        return std::nullopt;
    }
    return g_run_dir;
}


}  // namespace

std::string_view socket_name(LlmServer server) {
    return server == LlmServer::fast ? "fast.sock" : "quality.sock";
}

std::string plan_word(const SidecarPlan& plan) {
    if (std::holds_alternative<SingleSidecar>(plan)) return "single";
    if (std::holds_alternative<DualSidecars>(plan)) return "dual";
    return "none";
}

// Two servers need enough memory and both model files; otherwise the single model is used, or
// nothing without one. With kDualMemoryBytes available but no quality file, the plan is the single
// model with a context of 2048. The context grows to 4096 when the single model is the quality
// file itself. `quality` is still intact at that point, since it is moved from only in the branch
// that returns.
SidecarPlan plan_sidecars(std::optional<fs::path> fast, std::optional<fs::path> quality, std::optional<fs::path> single,
                          std::uint64_t memory_bytes) {
    if (memory_bytes >= kDualMemoryBytes && fast && quality) return DualSidecars{std::move(*fast), std::move(*quality)};
    if (!single) return NoSidecar{};
    const std::uint32_t context = quality && *quality == *single ? 4096 : 2048;
    return SingleSidecar{std::move(*single), context};
}

// Looks in the data folder first, so a model there wins over one of the same name among the
// program's resources. An absolute file_name replaces the folder in the first candidate, which is
// how path joining works.
std::optional<fs::path> resolve_formatter_model_file(std::string_view file_name) {
    std::vector<fs::path> candidates;
    if (auto data = q::settings::data_dir()) candidates.push_back(*data / "models" / fs::path(file_name));
    if (auto res = q::platform::resource_dir()) candidates.push_back(*res / ("models/formatters/" + std::string(file_name)));
    for (const fs::path& c : candidates) {
        std::error_code ec;
        // Tests the entry itself without following links, so a link counts as found whatever it
        // points to.
        if (fs::symlink_status(c, ec).type() != fs::file_type::not_found && !ec) return c;
    }
    return std::nullopt;
}

std::optional<fs::path> select_formatter_model() {
    // A name given here is final: if its file is missing the result is nothing, not the model from
    // the settings. Only an unset, blank or non-UTF-8 value goes on to the settings.
    if (auto value = q::env::raw("QUILLOMAT_FORMATTER_MODEL"); value && q::text::is_valid_utf8(*value)) {
        const std::string_view name = q::text::trim(*value);
        if (!name.empty()) return resolve_formatter_model_file(name);
    }
    const auto active = q::settings::settings_snapshot().activeFormatter;
    if (!active) return std::nullopt;
    const auto entry = q::models::find_catalog_model(*active);
    if (!entry) return std::nullopt;
    return resolve_formatter_model_file(entry->fileName);
}

std::optional<fs::path> llama_server_program() {
    auto res = q::platform::resource_dir();
    if (!res) return std::nullopt;
    const fs::path program = *res / "llama-server";
    std::error_code ec;
    if (fs::exists(program, ec)) return program;
    return std::nullopt;
}

// The fast and quality files come from fixed catalogue ids, the single one from the user's choice,
// so `single` may well be the same file as one of the others. plan_sidecars relies on that
// comparison.
SidecarInputs discover_sidecar_inputs() {
    auto catalog_file = [](std::string_view id) -> std::optional<fs::path> {
        const auto entry = q::models::find_catalog_model(id);
        if (!entry) return std::nullopt;
        return resolve_formatter_model_file(entry->fileName);
    };
    SidecarInputs in;
    in.fast = catalog_file(kFastModelId);
    in.quality = catalog_file(kQualityModelId);
    in.single = select_formatter_model();
    in.memory_bytes = q::platform::installed_memory_bytes();
    return in;
}

std::string formatter_sidecar_plan() {
    SidecarInputs in = discover_sidecar_inputs();
    return plan_word(plan_sidecars(std::move(in.fast), std::move(in.quality), std::move(in.single), in.memory_bytes));
}

// Made on first use and then fixed for the life of the process, because the key file and the
// client must carry the same value. The static makes concurrent first calls wait for one result.
const std::string& server_api_key() {
    static const std::string key = [] {
        std::array<unsigned char, 32> bytes{};
        std::size_t got = 0;
        // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
        // retries the first and continues after the second.
        while (got < bytes.size()) {
            const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < bytes.size()) {
            std::random_device device;  // the kernel's generator by another road
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
        }
        return q::models::hex_digest(bytes);
    }();
    return key;
}

std::optional<fs::path> make_run_dir() {
    auto folder = make_run_folder();
    if (!folder) return std::nullopt;
    ::close(folder->fd);
    return folder->path;
}

void remove_run_dir(const fs::path& dir) {
    const int fd = open_private_dir(dir);
    if (fd < 0) return;
    empty_run_folder(fd);
    ::close(fd);
    ::rmdir(dir.c_str());
}

std::optional<fs::path> run_dir() {
    std::lock_guard lock(g_run_dir_mutex);
    auto folder = current_run_folder();
    if (!folder) return std::nullopt;
    return folder->path;
}

std::optional<fs::path> server_socket(LlmServer server) {
    std::lock_guard lock(g_run_dir_mutex);
    if (!g_run_dir) return std::nullopt;
    return g_run_dir->path / socket_name(server);
}

std::optional<fs::path> write_server_key_file() {
    std::unique_lock run_lock(g_run_dir_mutex);
    const auto dir = current_run_folder();
    if (!dir) {
        q::log::error("no private folder for the llama-server key");
        return std::nullopt;
    }
    const fs::path file = dir->path / kKeyFile;
    const std::string name(kKeyFile);
    ::unlinkat(dir->fd, name.c_str(), 0);
    const int fd = ::openat(dir->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int open_error = errno;
    run_lock.unlock();
    {
        std::lock_guard lock(g_key_mutex);
        g_key_file = file;
    }
    if (fd < 0) {
        q::log::error("cannot write the llama-server key file {}: {}", file.string(), std::strerror(open_error));
        return std::nullopt;
    }
    const std::string line = server_api_key() + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) {
        remove_server_key_file();
        q::log::error("cannot write the llama-server key file {}", file.string());
        return std::nullopt;
    }
    return file;
}

void remove_server_key_file() {
    std::lock_guard lock(g_key_mutex);
    if (!g_key_file) return;
    {
        // From the folder it was written in, whatever its name leads to now.
        std::lock_guard run_lock(g_run_dir_mutex);
        if (g_run_dir && g_key_file->parent_path() == g_run_dir->path)
            ::unlinkat(g_run_dir->fd, std::string(kKeyFile).c_str(), 0);
        else
            ::unlink(g_key_file->c_str());
    }
    g_key_file.reset();
}

// A pid means only that the process was started, not that its model is loaded or its socket open;
// callers find that out with wait_socket_ready. The key travels in a file because command lines
// can be read by other users.
std::optional<pid_t> spawn_llama_server(const fs::path& program, const fs::path& model,
                                        const fs::path& socket, std::uint32_t context,
                                        const fs::path& key_file) {
    // llama-server listens on a Unix socket when its host ends in ".sock"; it does not remove a file already
    // there, and would fail to bind.
    ::unlink(socket.c_str());
    const std::vector<std::string> argv = {program.string(),
                                           "-m",
                                           model.string(),
                                           "--host",
                                           socket.string(),
                                           "--ctx-size",
                                           std::to_string(context),
                                           "--api-key-file",
                                           key_file.string(),
                                           "--no-webui",
                                           "--no-slots"};
    // Tied to this process: a program killed outright must not leave gigabytes of model behind.
    auto pid = q::platform::spawn_process(argv, {.quiet = true, .die_with_us = true});
    if (!pid) {
        q::log::error("failed to start llama-server on {}: {}", socket.string(), pid.error());
        return std::nullopt;
    }
    q::log::info("llama-server sidecar started (pid {}, socket {}, ctx {})", *pid, socket.string(), context);
    return *pid;
}

bool wait_socket_ready(const fs::path& socket, std::uint64_t seconds) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    const std::string path = socket.string();
    curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, path.c_str());
    // The connection goes to the socket set above; the host in the URL only fills the Host header.
    curl_easy_setopt(h, CURLOPT_URL, "http://localhost/health");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps proxy settings in the environment from applying to this request.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Stops libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 2000L);
    // Drops the body. It must report every byte as taken, or curl would end the transfer with a
    // write error and the server would seem not ready.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ready = false;
    // The deadline is tested before each request, so zero seconds sends none and returns false.
    // The last request may start just before the deadline and run its own 2 seconds beyond it.
    while (std::chrono::steady_clock::now() < deadline) {
        long status = 0;
        if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // llama-server answers 503 while it is loading its model, which keeps the loop going. A
        // failed connection leaves status at 0 with the same effect.
        if (status >= 200 && status <= 299) {
            ready = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    curl_easy_cleanup(h);
    return ready;
}

bool wait_server_ready(LlmServer server, std::uint64_t seconds) {
    const auto socket = server_socket(server);
    return socket && wait_socket_ready(*socket, seconds);
}

std::optional<fs::path> sidecar_pid_file() {
    auto data = q::settings::data_dir();
    if (!data) return std::nullopt;
    return *data / "llama-servers.pid";
}

void stop_stale_servers() {
    const auto path = sidecar_pid_file();
    if (!path) return;
    auto text = q::files::read_all(*path);
    if (!text) return;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long long pid = 0;
        unsigned long long ticks = 0;
        std::string exe;
        // Skips lines that are damaged or lack a path. The lower bound on the pid matters because
        // kill treats 0 and negative numbers as process groups, and 1 is init.
        if (!(fields >> pid >> ticks) || !std::getline(fields >> std::ws, exe) || pid <= 1 || exe.empty()) continue;
        const auto p = static_cast<pid_t>(pid);
        // A recycled pid, another program, another user's process or a server of another run that is still
        // going is never touched.
        if (fs::path(exe).filename() != "llama-server" || process_exe(p) != exe || process_start_ticks(p) != ticks ||
            !process_is_ours(p) || parent_is_another_run(p))
            continue;
        ::kill(p, SIGTERM);
        // The server gets 3 seconds to end by itself before it is killed, then up to 2 more to
        // disappear.
        if (!wait_gone(p, std::chrono::milliseconds(3000))) {
            ::kill(p, SIGKILL);
            wait_gone(p, std::chrono::milliseconds(2000));
        }
        q::log::info("stopped a llama-server left by an earlier run (pid {})", p);
    }
    std::error_code ec;
    fs::remove(*path, ec);
}

// Blocks until the servers answer or the waits run out. The key file has to exist before the first
// spawn and is deleted after the last wait, as a server reads it while starting.
void run_sidecars(const fs::path& program, const SidecarPlan& plan, std::chrono::seconds ready_wait) {
    const auto wait = static_cast<std::uint64_t>(ready_wait.count());
    if (std::holds_alternative<NoSidecar>(plan)) return;
    // Without the key a server would answer any program of this user.
    const auto key_file = write_server_key_file();
    if (!key_file) {
        q::log::error("llama-server not started; compose will fall back to light");
        return;
    }
    // The key file lies directly in the run folder, so its parent is where the sockets belong;
    // both sides must use these same paths.
    const fs::path fast_socket = key_file->parent_path() / socket_name(LlmServer::fast);
    const fs::path quality_socket = key_file->parent_path() / socket_name(LlmServer::quality);
    set_llm_api_key(server_api_key());
    if (const auto* single = std::get_if<SingleSidecar>(&plan)) {
        if (auto pid = spawn_llama_server(program, single->model, fast_socket, single->context, *key_file)) {
            // Tracking lets stop_sidecars end the server in this run; the record on disk serves
            // the next run if this one is killed.
            q::platform::track_server(*pid);
            record_servers({*pid});
        }
        const bool ready = wait_socket_ready(fast_socket, wait);
        remove_server_key_file();
        if (!ready) q::log::error("llama-server did not become ready in time");
        // Published either way: the socket is this run's own, and a server that is late still serves once up.
        publish(fast_socket, fast_socket);
        const auto quality_entry = q::models::find_catalog_model(kQualityModelId);
        // With one server, the quality model counts as ready only if that server answered and its
        // file name is the one the catalogue gives for the quality model.
        g_quality_ready.store(ready && quality_entry && single->model.filename().string() == quality_entry->fileName);
        return;
    }
    const auto* dual = std::get_if<DualSidecars>(&plan);
    if (!dual) return;
    std::vector<pid_t> started;
    // Both servers are started before either is waited for, so they load their models side by
    // side.
    if (auto pid = spawn_llama_server(program, dual->fast, fast_socket, 2048, *key_file))
        started.push_back(*pid);
    if (auto pid = spawn_llama_server(program, dual->quality, quality_socket, 4096, *key_file))
        started.push_back(*pid);
    for (pid_t pid : started) q::platform::track_server(pid);
    record_servers(started);

    // The waits run one after the other with the full limit each: at 120 seconds, two silent
    // servers hold this up for about 240.
    const bool fast_ready = wait_socket_ready(fast_socket, wait);
    const bool quality_ready = wait_socket_ready(quality_socket, wait);
    remove_server_key_file();
    // Both endpoints are set in every branch. When one server is missing, its requests go to the
    // one that answered, so callers need not know how many are running.
    if (fast_ready && quality_ready) {
        publish(fast_socket, quality_socket);
    } else if (fast_ready) {
        q::log::error("quality sidecar unavailable; routing everything to fast");
        publish(fast_socket, fast_socket);
    } else if (quality_ready) {
        q::log::error("fast sidecar unavailable; routing everything to quality");
        publish(quality_socket, quality_socket);
    } else {
        q::log::error("no llama-server became ready in time");
        // The fast socket is published even now, since a server that is only late can still answer
        // there.
        publish(fast_socket, fast_socket);
    }
    g_quality_ready.store(quality_ready);
}

void start_sidecars() {
    if (g_started.exchange(true)) return;
    // Has to come before any new server is recorded, because recording replaces the pid file and
    // the old entries would be lost. It also frees the memory of old servers before new models
    // load.
    stop_stale_servers();
    const auto program = llama_server_program();
    if (!program) {
        q::log::error("bundled llama-server not found; compose will fall back to light");
        return;
    }
    SidecarInputs in = discover_sidecar_inputs();
    const SidecarPlan plan =
        plan_sidecars(std::move(in.fast), std::move(in.quality), std::move(in.single), in.memory_bytes);
    if (std::holds_alternative<NoSidecar>(plan)) {
        q::log::error("no formatter model; compose will fall back to light");
        return;
    }
    run_sidecars(*program, plan, std::chrono::seconds(120));
}

void stop_sidecars() {
    remove_server_key_file();
    for (pid_t pid : q::platform::take_tracked_servers()) {
        q::platform::terminate_and_wait(pid);
        q::log::info("llama-server sidecar stopped");
    }
    {
        std::lock_guard lock(g_run_dir_mutex);
        if (g_run_dir) {
            empty_run_folder(g_run_dir->fd);
            // The name goes only while it still leads to our folder.
            if (still_names(g_run_dir->path, g_run_dir->fd)) ::rmdir(g_run_dir->path.c_str());
            ::close(g_run_dir->fd);
        }
        g_run_dir.reset();
    }
    std::lock_guard lock(g_recorded_mutex);
    if (g_recorded.empty()) return;
    g_recorded.clear();
    if (const auto path = sidecar_pid_file()) {
        std::error_code ec;
        fs::remove(*path, ec);
    }
}

bool quality_model_ready() { return g_quality_ready.load(); }

}  // namespace q::formatting
