// The real llama-server on the generated tiny model, started by a separate program exactly as the app starts
// it: the plan, both servers answering on the sockets of the run's private folder, routing around one that
// never becomes ready, the engine state, only requests with the run's key answered, nothing sent to the old
// loopback ports and no request before the servers are up, two runs side by side, the servers gone with a
// program killed outright, and nothing of ours left running (or lying in the runtime folder) after exit while
// a decoy process of the same name survives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/files.h"
#include "core/json.h"
#include "formatting/servers.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "support/poll.h"

extern char** environ;

namespace q::formatting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kTinyModel = fs::path(QUILLOMAT_TEST_DATA) / "tiny-llama.gguf";
constexpr const char* kFastFile = "gemma-3-1b-it-Q4_K_M.gguf";
constexpr const char* kQualityFile = "gemma-3-4b-it-Q4_K_M.gguf";

struct ProbeRun {
    int exit_code = -1;
    std::string output;
    json::Value report;
};

// The JSON after "<tag> " on a line of the output, or null.
json::Value tagged_line(const std::string& output, const std::string& tag) {
    const std::size_t at = output.find(tag + " ");
    if (at == std::string::npos) return nullptr;
    const std::size_t end = output.find('\n', at);
    if (end == std::string::npos) return nullptr;
    auto parsed = json::parse_strict(output.substr(at + tag.size() + 1, end - at - tag.size() - 1));
    return parsed ? *parsed : json::Value(nullptr);
}

// The probe as a running process: its output read as it comes, a line for its stdin.
class Probe {
  public:
    Probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        int out[2], in[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);  // the servers the probe starts must not hold the pipes open
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        std::vector<std::string> argv = {LLM_SIDECAR_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::size_t eq = entry.find('=');
            if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : env) merged[k] = v;
        std::vector<std::string> entries;
        for (const auto& [k, v] : merged) entries.push_back(k + "=" + v);
        std::vector<char*> cenv;
        for (auto& e : entries) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        EXPECT_EQ(posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~Probe() {
        if (pid_ > 0 && exit_code_ == kRunning) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Reads until a line starting with "<tag> " has arrived (its JSON) or the deadline passes (null).
    json::Value wait_for(const std::string& tag, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (tagged_line(output_, tag).is_null()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return nullptr;
        }
        return tagged_line(output_, tag);
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads to the end and reaps it.
    ProbeRun finish() {
        ::close(in_);
        in_ = -1;
        while (read_some(-1)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ProbeRun run{exit_code_, output_, tagged_line(output_, "PROBE")};
        return run;
    }
    const std::string& output() const { return output_; }

  private:
    static constexpr int kRunning = -2;
    bool read_some(int timeout_ms) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    int exit_code_ = kRunning;
    std::string output_;
};

bool process_alive(pid_t pid) {
    const std::string stat = q::files::read_all("/proc/" + std::to_string(pid) + "/stat").value_or("");
    return !stat.empty() && stat[stat.rfind(')') + 2] != 'Z';
}

std::vector<pid_t> recorded_pids(const std::string& pid_file_text) {
    std::vector<pid_t> pids;
    std::istringstream lines(pid_file_text);
    std::string line;
    while (std::getline(lines, line)) pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
}

class RealServers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kTinyModel)) << kTinyModel;
        std::string pattern = (fs::temp_directory_path() / "q-llm-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        resources_ = root_ / "resources";
        fs::create_directories(resources_ / "models/formatters");
        fs::create_directories(resources_ / "catalog");
        fs::create_symlink(QUILLOMAT_LLAMA_SERVER_BIN, resources_ / "llama-server");
        fs::copy_file(fs::path(QUILLOMAT_SOURCE_DIR) / "resources/catalog/models.json", resources_ / "catalog/models.json");
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "QUILLOMAT_RESOURCE_DIR",
                                 "QUILLOMAT_FORMATTER_MODEL"}) {
            const char* v = ::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // A runtime folder as a session has one: ours, private; every run's folder goes there.
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
        ::setenv("QUILLOMAT_RESOURCE_DIR", resources_.c_str(), 1);
        ::unsetenv("QUILLOMAT_FORMATTER_MODEL");

        // A process named llama-server that this program did not start: it must outlive every run.
        fs::create_directories(root_ / "decoy");
        fs::copy_file("/bin/sleep", root_ / "decoy" / "llama-server");
        auto decoy = q::platform::spawn_process({(root_ / "decoy" / "llama-server").string(), "600"});
        ASSERT_TRUE(decoy) << decoy.error();
        decoy_ = *decoy;
    }

    void TearDown() override {
        // Servers a failed test left running; only while the pid is still our llama-server.
        const fs::path server = fs::canonical(QUILLOMAT_LLAMA_SERVER_BIN);
        for (pid_t pid : leftovers_) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == server) ::kill(pid, SIGKILL);
        }
        if (decoy_ > 0) q::platform::terminate_and_wait(decoy_, 100);
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void install_model(const char* file, bool real_gguf) {
        const fs::path target = resources_ / "models/formatters" / file;
        if (real_gguf) fs::create_symlink(kTinyModel, target);
        else std::ofstream(target) << "this is not a GGUF model file\n";
    }

    // Runs the probe to its end and reads its report line.
    ProbeRun run_probe(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {}) {
        Probe probe(args, env);
        ProbeRun run = probe.finish();
        note_servers(run.report);
        return run;
    }
    void note_servers(const json::Value& report) {
        if (!report.is_object()) return;
        for (pid_t p : recorded_pids(report.value("pidFile", std::string()))) leftovers_.push_back(p);
    }
    fs::path runtime() const { return root_ / "xdg"; }
    // What the runtime folder holds: nothing once every run has left.
    std::vector<std::string> runtime_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(runtime())) names.push_back(e.path().filename().string());
        return names;
    }
    // The run folder of a report, checked to be a fresh private folder of the runtime folder.
    fs::path run_dir_of(const json::Value& report) const {
        const fs::path dir = report.value("runDir", std::string());
        EXPECT_EQ(dir.parent_path(), runtime()) << dir;
        EXPECT_TRUE(dir.filename().string().starts_with("quillomat-")) << dir;
        return dir;
    }

    bool has_line(const ProbeRun& run, const std::string& line) const {
        return run.output.find(line + "\n") != std::string::npos;
    }

    fs::path root_, resources_;
    pid_t decoy_ = -1;
    std::vector<pid_t> leftovers_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RealServers, BothServersStartAnswerAreRoutedAndStopAtExit) {
    install_model(kFastFile, true);
    install_model(kQualityFile, true);
    const bool dual = q::platform::installed_memory_bytes() >= kDualMemoryBytes;
    ASSERT_TRUE(dual) << "this machine has under 15 GiB; the dual plan cannot be reached";

    const ProbeRun run = run_probe({"start", "exit"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json::Value& r = run.report;
    ASSERT_TRUE(r.is_object()) << run.output;
    const fs::path dir = run_dir_of(r);
    EXPECT_EQ(r["plan"], "dual");
    EXPECT_EQ(r["fast"], (dir / "fast.sock").string());
    EXPECT_EQ(r["quality"], (dir / "quality.sock").string());
    EXPECT_EQ(r["qualityReady"], true);
    EXPECT_EQ(r["healthFast"], true);
    EXPECT_EQ(r["healthQuality"], true);
    EXPECT_EQ(r["askFast"], "ok");
    EXPECT_EQ(r["askQuality"], "ok");
    EXPECT_EQ(json::write_compact(r["engineState"]), R"({"whisper":false,"formatter":"ok"})");
    EXPECT_TRUE(has_line(run, "socket " + (dir / "fast.sock").string() + ", ctx 2048)")) << run.output;
    EXPECT_TRUE(has_line(run, "socket " + (dir / "quality.sock").string() + ", ctx 4096)")) << run.output;

    const auto pids = recorded_pids(r["pidFile"].get<std::string>());
    ASSERT_EQ(pids.size(), 2u) << r["pidFile"];
    for (pid_t pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
    EXPECT_NE(run.output.find("[quillomat] llama-server sidecar stopped\n[quillomat] llama-server sidecar stopped\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(dir)) << "the run folder goes with the run";
    EXPECT_TRUE(runtime_entries().empty());
    EXPECT_TRUE(process_alive(decoy_));
}

// The servers answer this program only: whatever another program of this user sends without the run's key is
// refused, the endpoints the program does not use are off, and the key shows in no process list.
TEST_F(RealServers, OnlyRequestsWithThisRunsKeyAreAnswered) {
    install_model(kFastFile, true);
    ::setenv("QUILLOMAT_FORMATTER_MODEL", kFastFile, 1);
    const ProbeRun run = run_probe({"start", "exit"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json::Value& r = run.report;
    ASSERT_TRUE(r.is_object()) << run.output;
    EXPECT_EQ(r["askFast"], "ok");  // our own client
    const json::Value& others = r["others"];
    for (const char* refused : {"chatFromAPage", "chatFromAPageWithOurOrigin", "chatWithoutKey", "chatWithAWrongKey",
                                "completionWithoutKey", "propsWithoutKey"})
        EXPECT_EQ(others[refused], 401) << refused;
    EXPECT_EQ(others["chatWithKey"], 200);
    EXPECT_NE(others["slotsWithKey"], 200);  // switched off
    EXPECT_EQ(others["pageWithKey"], 404);   // no web page
    EXPECT_EQ(r["keyInCommandLine"], false);
    EXPECT_EQ(r["keyFileLeft"], false);
}

// Whoever listens on 127.0.0.1:8081 or 8082, where the servers used to be, hears nothing: not before the
// servers are up (those requests fail at once and a dictation keeps the rules' text), not while they run, and
// not from the engine state's probes.
TEST_F(RealServers, NothingReachesTheOldPortsAndNoRequestLeavesBeforeTheServersAreUp) {
    install_model(kFastFile, true);
    install_model(kQualityFile, true);
    const ProbeRun run = run_probe({"--old-ports", "start", "exit"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json::Value& r = run.report;
    ASSERT_TRUE(r.is_object()) << run.output;
    if (r["privateNetwork"] != true) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(r["askFastBeforeStart"], "no language-model server is running");
    EXPECT_EQ(r["askQualityBeforeStart"], "no language-model server is running");
    EXPECT_EQ(r["structuredBeforeStartIsTheRules"], true);
    EXPECT_EQ(r["askFast"], "ok");
    EXPECT_EQ(r["askQuality"], "ok");
    EXPECT_NE(r["engineState"]["formatter"], "off");
    EXPECT_EQ(json::write_compact(r["oldPorts"]), "[0,0]") << "connections to 127.0.0.1:8081 and :8082";
}

// Two runs with the same runtime folder (one user, or the tests beside the program), with data folders of their
// own or one data folder between them, serve side by side: each asks its own servers with its own key, the
// second stops none of the first's as left over, and each leaves only its own.
TEST_F(RealServers, TwoRunsServeSideBySide) {
    install_model(kFastFile, true);
    install_model(kQualityFile, true);
    const std::map<std::string, std::string> home1 = {{"HOME", (root_ / "home1").string()},
                                                      {"XDG_DATA_HOME", (root_ / "data1").string()}};
    const std::map<std::string, std::string> home2 = {{"HOME", (root_ / "home2").string()},
                                                      {"XDG_DATA_HOME", (root_ / "data2").string()}};
    const struct {
        const char* label;
        std::map<std::string, std::string> first, second;
    } cases[] = {{"data folders of their own", home1, home2}, {"one data folder", home1, home1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Probe first({"start", "hold"}, c.first);
        const json::Value one = first.wait_for("PROBE", 300s);
        ASSERT_TRUE(one.is_object()) << first.output();
        note_servers(one);
        EXPECT_EQ(one["askFast"], "ok");
        EXPECT_EQ(one["askQuality"], "ok");

        const ProbeRun second = run_probe({"start", "exit"}, c.second);
        ASSERT_EQ(second.exit_code, 0) << second.output;
        const json::Value& two = second.report;
        EXPECT_NE(run_dir_of(two), run_dir_of(one));
        EXPECT_EQ(two["healthFast"], true);
        EXPECT_EQ(two["healthQuality"], true);
        EXPECT_EQ(two["askFast"], "ok") << second.output;
        EXPECT_EQ(two["askQuality"], "ok") << second.output;
        EXPECT_EQ(json::write_compact(two["engineState"]), R"({"whisper":false,"formatter":"ok"})");
        EXPECT_EQ(second.output.find("left by an earlier run"), std::string::npos) << second.output;
        EXPECT_FALSE(fs::exists(run_dir_of(two)));
        EXPECT_TRUE(fs::exists(run_dir_of(one))) << "the other run's folder is left alone";

        // The first run's servers still serve it after the second has come and gone.
        first.send("again");
        const json::Value again = first.wait_for("AGAIN", 120s);
        EXPECT_EQ(json::write_compact(again), R"({"askFast":"ok","askQuality":"ok","healthFast":true})")
            << first.output();
        const ProbeRun ended = first.finish();
        EXPECT_EQ(ended.exit_code, 0) << ended.output;
        for (pid_t pid : recorded_pids(one["pidFile"].get<std::string>())) EXPECT_FALSE(process_alive(pid)) << pid;
        EXPECT_TRUE(runtime_entries().empty());
    }
}

TEST_F(RealServers, AQualityServerThatNeverAnswersIsRoutedAround) {
    install_model(kFastFile, true);
    install_model(kQualityFile, false);
    const ProbeRun run = run_probe({"wait", "15", "exit"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json::Value& r = run.report;
    const fs::path dir = run_dir_of(r);
    EXPECT_EQ(r["plan"], "dual");
    EXPECT_EQ(r["fast"], (dir / "fast.sock").string());
    EXPECT_EQ(r["quality"], (dir / "fast.sock").string());
    EXPECT_EQ(r["qualityReady"], false);
    EXPECT_EQ(r["askQuality"], "ok");  // answered by the fast server
    EXPECT_TRUE(has_line(run, "[quillomat] quality sidecar unavailable; routing everything to fast")) << run.output;
    EXPECT_EQ(json::write_compact(r["engineState"]), R"({"whisper":false,"formatter":"degraded"})");
    for (pid_t pid : recorded_pids(r["pidFile"].get<std::string>())) EXPECT_FALSE(process_alive(pid)) << pid;
    EXPECT_TRUE(process_alive(decoy_));
}

TEST_F(RealServers, ASingleServerOfTheQualityModelServesBothEndpoints) {
    install_model(kQualityFile, true);
    ::setenv("QUILLOMAT_FORMATTER_MODEL", kQualityFile, 1);
    const ProbeRun run = run_probe({"start", "exit"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json::Value& r = run.report;
    const fs::path dir = run_dir_of(r);
    EXPECT_EQ(r["plan"], "single");
    EXPECT_EQ(r["fast"], (dir / "fast.sock").string());
    EXPECT_EQ(r["quality"], (dir / "fast.sock").string());
    EXPECT_EQ(r["qualityReady"], true);
    EXPECT_EQ(r["healthQuality"], false);
    EXPECT_TRUE(has_line(run, "socket " + (dir / "fast.sock").string() + ", ctx 4096)")) << run.output;
    EXPECT_EQ(json::write_compact(r["engineState"]), R"({"whisper":false,"formatter":"ok"})");
}

// A socket file left where a server is to listen keeps llama-server from binding there (it does not replace
// it), so it is removed first.
TEST_F(RealServers, AStaleSocketFileDoesNotKeepAServerFromStarting) {
    const fs::path dir = runtime() / "stale";
    fs::create_directories(dir);
    const fs::path socket = dir / "fast.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.string().size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, with nobody listening
    std::ofstream(dir / "key") << "0123456789abcdef\n";

    const auto pid = spawn_llama_server(QUILLOMAT_LLAMA_SERVER_BIN, kTinyModel, socket, 512, dir / "key");
    ASSERT_TRUE(pid);
    leftovers_.push_back(*pid);
    EXPECT_TRUE(wait_socket_ready(socket, 60));
    q::platform::terminate_and_wait(*pid);
}

// A program killed outright runs no exit hook; its servers go with it all the same, and the next start
// removes the folder it left, stale sockets and all.
TEST_F(RealServers, ServersDieWithAProgramKilledOutright) {
    install_model(kFastFile, true);
    install_model(kQualityFile, true);
    const ProbeRun killed = run_probe({"start", "kill"});
    ASSERT_EQ(killed.exit_code, -1) << killed.output;  // ended by SIGKILL
    const auto servers = recorded_pids(killed.report["pidFile"].get<std::string>());
    ASSERT_EQ(servers.size(), 2u) << killed.output;
    for (pid_t pid : servers)
        EXPECT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [pid] { return !process_alive(pid); }))
            << pid;
    const fs::path left = run_dir_of(killed.report);
    EXPECT_TRUE(fs::exists(left / "fast.sock"));

    const ProbeRun next = run_probe({"start", "exit"});
    ASSERT_EQ(next.exit_code, 0) << next.output;
    EXPECT_EQ(next.report["healthFast"], true);
    EXPECT_EQ(next.report["healthQuality"], true);
    EXPECT_EQ(next.report["askFast"], "ok");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(runtime_entries().empty());
    EXPECT_TRUE(process_alive(decoy_));
}

}  // namespace
}  // namespace q::formatting
