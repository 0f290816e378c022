// The real llama-server on the generated tiny model, started by a separate program exactly as the app starts
// it: the plan, both servers answering on 8081 and 8082, routing around one that never becomes ready, the
// engine state, only requests with the run's key answered, the servers gone with a program killed outright, and
// nothing of ours left running after exit while a decoy process of the same name survives.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
        for (const char* name : {"HOME", "XDG_DATA_HOME", "QUILLOMAT_RESOURCE_DIR", "QUILLOMAT_FORMATTER_MODEL"}) {
            const char* v = ::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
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
    ProbeRun run_probe(const std::vector<std::string>& args) {
        ProbeRun run;
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);  // the servers the probe starts must not hold the pipe open
        std::vector<std::string> argv = {LLM_SIDECAR_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::size_t at = run.output.find("PROBE ");
        if (at != std::string::npos) {
            const std::size_t end = run.output.find('\n', at);
            auto parsed = json::parse_strict(run.output.substr(at + 6, end - at - 6));
            if (parsed) run.report = *parsed;
        }
        for (pid_t p : recorded_pids(run.report.value("pidFile", std::string()))) leftovers_.push_back(p);
        return run;
    }

    bool has_line(const ProbeRun& run, const std::string& line) const {
        return run.output.find(line + "\n") != std::string::npos;
    }

    fs::path root_, resources_;
    pid_t decoy_ = -1;
    std::vector<pid_t> leftovers_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string kChat8081 = "http://127.0.0.1:8081/v1/chat/completions";
const std::string kChat8082 = "http://127.0.0.1:8082/v1/chat/completions";

TEST_F(RealServers, BothServersStartAnswerAreRoutedAndStopAtExit) {
    install_model(kFastFile, true);
    install_model(kQualityFile, true);
    const bool dual = q::platform::installed_memory_bytes() >= kDualMemoryBytes;
    ASSERT_TRUE(dual) << "this machine has under 15 GiB; the dual plan cannot be reached";

    const ProbeRun run = run_probe({"start", "exit"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json::Value& r = run.report;
    ASSERT_TRUE(r.is_object()) << run.output;
    EXPECT_EQ(r["plan"], "dual");
    EXPECT_EQ(r["fast"], kChat8081);
    EXPECT_EQ(r["quality"], kChat8082);
    EXPECT_EQ(r["qualityReady"], true);
    EXPECT_EQ(r["health8081"], true);
    EXPECT_EQ(r["health8082"], true);
    EXPECT_EQ(r["askFast"], "ok");
    EXPECT_EQ(r["askQuality"], "ok");
    EXPECT_EQ(json::write_compact(r["engineState"]), R"({"whisper":false,"formatter":"ok"})");
    EXPECT_NE(run.output.find("port 8081, ctx 2048)\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("port 8082, ctx 4096)\n"), std::string::npos) << run.output;

    const auto pids = recorded_pids(r["pidFile"].get<std::string>());
    ASSERT_EQ(pids.size(), 2u) << r["pidFile"];
    for (pid_t pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
    EXPECT_NE(run.output.find("[quillomat] llama-server sidecar stopped\n[quillomat] llama-server sidecar stopped\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(wait_server_ready(kFastPort, 1));
    EXPECT_FALSE(wait_server_ready(kQualityPort, 1));
    EXPECT_TRUE(process_alive(decoy_));
}

// The servers answer this program only: whatever a web page or another local program sends without the run's
// key is refused, the endpoints the program does not use are off, and the key shows in no process list.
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

TEST_F(RealServers, AQualityServerThatNeverAnswersIsRoutedAround) {
    install_model(kFastFile, true);
    install_model(kQualityFile, false);
    const ProbeRun run = run_probe({"wait", "15", "exit"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json::Value& r = run.report;
    EXPECT_EQ(r["plan"], "dual");
    EXPECT_EQ(r["fast"], kChat8081);
    EXPECT_EQ(r["quality"], kChat8081);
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
    EXPECT_EQ(r["plan"], "single");
    EXPECT_EQ(r["fast"], kChat8081);
    EXPECT_EQ(r["quality"], kChat8081);
    EXPECT_EQ(r["qualityReady"], true);
    EXPECT_EQ(r["health8082"], false);
    EXPECT_NE(run.output.find("port 8081, ctx 4096)\n"), std::string::npos) << run.output;
    EXPECT_EQ(json::write_compact(r["engineState"]), R"({"whisper":false,"formatter":"ok"})");
}

// A program killed outright runs no exit hook; its servers go with it all the same, and the next start finds
// the ports free.
TEST_F(RealServers, ServersDieWithAProgramKilledOutright) {
    install_model(kFastFile, true);
    install_model(kQualityFile, true);
    const ProbeRun killed = run_probe({"start", "kill"});
    ASSERT_EQ(killed.exit_code, -1) << killed.output;  // ended by SIGKILL
    const auto servers = recorded_pids(killed.report["pidFile"].get<std::string>());
    ASSERT_EQ(servers.size(), 2u) << killed.output;
    for (pid_t pid : servers)
        EXPECT_TRUE(q::testing::poll_until(10s, [pid] { return !process_alive(pid); })) << pid;

    const ProbeRun next = run_probe({"start", "exit"});
    ASSERT_EQ(next.exit_code, 0) << next.output;
    EXPECT_EQ(next.report["health8081"], true);
    EXPECT_EQ(next.report["health8082"], true);
    EXPECT_TRUE(process_alive(decoy_));
}

}  // namespace
}  // namespace q::formatting
