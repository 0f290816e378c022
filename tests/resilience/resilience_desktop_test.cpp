// The real program under the test desktop when things around it go wrong: a speech model cut short or damaged on
// disk, a model variable that is not UTF-8, and the program ended by a signal while its language-model servers
// run. The speech model is the generated one; the test catalog describes it byte for byte, as the shipped
// catalog describes the published files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../shell/child.h"
#include "core/files.h"
#include "core/json.h"
#include "support/poll.h"
#include "support/sh.h"
#include "support/test_catalog.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
using q::testing::sh;
namespace fs = std::filesystem;
namespace json = q::json;

const std::string kData = QUILLOMAT_TEST_DATA;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
    const std::string stat = q::files::read_all("/proc/" + std::to_string(pid) + "/stat").value_or("");
    return stat.empty() || stat[stat.rfind(')') + 2] == 'Z';
}

std::size_t count(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A data folder and a resource folder: the shipped catalog with its speech entry describing the generated model,
// the bundled llama-server and the generated language model under the writing models' names.
class Resilience : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
        char tmpl[] = "/tmp/quillomat-resilience-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        model_ = read_bytes(kData + "/tiny-whisper.bin");
        ASSERT_GT(model_.size(), 1000u) << "run scripts/test-models first";
        q::testing::ship_catalog_describing(resources(), kData + "/tiny-whisper.bin", "whisper-base-en", "Test voice");
        fs::create_symlink(QUILLOMAT_LLAMA_SERVER_BIN, resources() / "llama-server");
        fs::create_directories(resources() / "models" / "formatters");
        for (const char* file : {"gemma-3-1b-it-Q4_K_M.gguf", "gemma-3-4b-it-Q4_K_M.gguf"})
            fs::create_symlink(kData + "/tiny-llama.gguf", resources() / "models" / "formatters" / file);
    }
    void TearDown() override {
        program_.reset();
        if (!root_.empty()) fs::remove_all(root_);
    }

    fs::path resources() const { return root_ / "resources"; }
    // Whether a run folder in the runtime folder still holds the servers' key file.
    bool key_file_left() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ / "run", ec))
            if (fs::exists(e.path() / "llama-server.key")) return true;
        return false;
    }
    fs::path app() const { return root_ / "data" / "com.quillomat.app"; }
    void settings(const std::string& text) { write_bytes(app() / "settings.json", text); }
    void speech_model(const std::string& bytes) { write_bytes(app() / "models" / "ggml-base.en.bin", bytes); }
    // Only the speech model: the writing models are left out of the catalog's folders.
    void without_writing_models() { fs::remove_all(resources() / "models" / "formatters"); }

    Child& start(const char* program, std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (root_ / "data").string()},
                                                  {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                                  {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                                                  {"QUILLOMAT_RESOURCE_DIR", resources().string()}};
        for (auto& [k, v] : extra) env[k] = v;
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);  // a runtime folder as a session has one
        program_ = std::make_unique<Child>(std::vector<std::string>{program}, env);
        return *program_;
    }
    bool wait_line(const std::string& prefix, std::chrono::milliseconds limit = 60s) {
        return program_->wait_line([&](const std::string& l) { return l.starts_with("[quillomat] " + prefix); }, limit)
            .has_value();
    }
    std::string transcript() {
        std::string all;
        for (const auto& l : program_->lines()) all += l + "\n";
        return all + program_->stderr_text();
    }
    // Whether a normal (manager) window of the program is on screen.
    bool manager_shown() {
        const std::string pid = std::to_string(program_->pid());
        return sh("for w in $(xdotool search --onlyvisible --pid " + pid +
                  " 2>/dev/null); do xprop -id $w _NET_WM_WINDOW_TYPE; done")
                   .find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos;
    }
    // A script's JSON answer from a window of the probe.
    std::optional<std::string> eval(const std::string& window, const std::string& body) {
        const std::string id = std::to_string(++evals_);
        const std::size_t from = program_->lines().size();
        program_->send("eval " + id + " " + window + " " + body);
        auto reply = program_->wait_line(
            [&](const std::string& l) { return l.starts_with("probe: eval " + id + " "); }, kWorkDeadline,
            from);
        if (!reply || reply->find(" ok ") == std::string::npos) return std::nullopt;
        return reply->substr(reply->find(" ok ") + 4);
    }
    // Left Ctrl held while the speech plays into the fake microphone, then let go.
    void dictate() {
        const auto started = [this] { return count(program_->lines(), "push-to-talk: recording started"); };
        const std::size_t before = started();
        const auto give_up = std::chrono::steady_clock::now() + kWorkDeadline;
        for (;;) {
            sh("xdotool keydown Control_L");
            if (q::testing::poll_until(2s, [&] { return started() > before; })) break;
            sh("xdotool keyup Control_L");
            if (std::chrono::steady_clock::now() >= give_up) break;
        }
        sh("paplay -d mic_feed " + kData + "/speech16k.wav");
        sh("xdotool keyup Control_L");
    }
    std::vector<json::Value> events(const std::string& name) {
        std::vector<json::Value> out;
        const std::string prefix = "probe: event " + name + " ";
        for (const auto& l : program_->lines())
            if (l.starts_with(prefix)) out.push_back(json::parse_strict(l.substr(prefix.size())).value());
        return out;
    }

    fs::path root_;
    std::string model_;
    std::unique_ptr<Child> program_;
    int evals_ = 0;
};

TEST_F(Resilience, ADamagedSpeechModelLeavesTheProgramRunningWithTheManagerOpenToReplaceIt) {
    without_writing_models();
    std::string flipped = model_;
    flipped[model_.size() / 2] ^= 0x04;
    const std::string sentence =
        "The speech model \"Test voice\" is damaged or incomplete and needs replacing: download it again.";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut to 100 bytes", model_.substr(0, 100)},
        {"cut to half", model_.substr(0, model_.size() / 2)},
        {"one flipped byte", flipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app());
        settings(R"({"firstRunComplete": true, "activeWhisper": "whisper-base-en"})");
        speech_model(c.bytes);
        start(QUILLOMAT_RESILIENCE_PROBE);
        ASSERT_TRUE(wait_line("startup: model ready, dictation enabled")) << transcript();
        const std::string failure = "[quillomat] speech model " + (app() / "models" / "ggml-base.en.bin").string() +
                                    " cannot be used: ";
        ASSERT_TRUE(q::testing::poll_until(kWorkDeadline, [&] {
            return count(split_lines(program_->stderr_text()), failure) > 0;
        })) << transcript();
        EXPECT_TRUE(q::testing::poll_until(kWorkDeadline, [&] { return manager_shown(); })) << transcript();
        // The manager says it, and offers the model for download again.
        std::optional<std::string> shown;
        EXPECT_TRUE(q::testing::poll_until(kWorkDeadline, [&] {
            shown = eval("manager", "return document.querySelector('[role=alert]')?.textContent ?? null");
            return shown && shown->find("needs replacing") != std::string::npos;
        })) << (shown ? *shown : "no answer");
        EXPECT_EQ(shown.value_or(""), json::write_compact(json::Value(sentence + "Open Models")));
        const auto installed = eval("manager", "return await window.__QUILLOMAT__.invoke('list_installed', {})");
        EXPECT_EQ(installed.value_or("no answer"), "[]");

        // A dictation is told why instead of crashing the program.
        dictate();
        EXPECT_TRUE(q::testing::poll_until(60s, [&] {
            for (const auto& e : events("recording-state"))
                if (e["state"] == "error" && e.value("message", "") == sentence) return true;
            return false;
        })) << transcript();
        EXPECT_FALSE(program_->exited()) << transcript();
        EXPECT_EQ(count(split_lines(program_->stderr_text()), "cannot be used"), 1u) << transcript();
        EXPECT_EQ(count(split_lines(program_->stderr_text()), "whisper.cpp"), 0u) << transcript();
        program_.reset();
    }
}

TEST_F(Resilience, AModelVariableThatIsNotUtf8CountsAsUnset) {
    without_writing_models();
    speech_model(model_);
    const struct {
        const char* value;
        const char* line;
    } cases[] = {
        {"base\xff", "startup: first run / no model, opening manager"},
        {"base", "startup: model ready, dictation enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        start(QUILLOMAT_PROGRAM, {{"QUILLOMAT_WHISPER_MODEL", c.value}});
        ASSERT_TRUE(wait_line("startup: ")) << transcript();
        EXPECT_EQ(count(program_->lines(), c.line), 1u) << transcript();
        program_.reset();
    }
}

// The program's servers end with it: after the normal exit path that a termination signal now takes, and after
// SIGKILL, which runs no code of ours at all.
TEST_F(Resilience, TheLanguageModelServersEndWithTheProgramWhateverEndsIt) {
    speech_model(model_);
    settings(R"({"firstRunComplete": true, "activeWhisper": "whisper-base-en"})");
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        Child& program = start(QUILLOMAT_PROGRAM);
        std::vector<pid_t> servers;
        ASSERT_TRUE(q::testing::poll_until(60s, [&] {
            servers.clear();
            for (const auto& l : program.lines()) {
                const std::string prefix = "[quillomat] llama-server sidecar started (pid ";
                if (l.starts_with(prefix)) servers.push_back(static_cast<pid_t>(std::stol(l.substr(prefix.size()))));
            }
            return servers.size() == 2;
        })) << transcript();
        // Both answer (the key file is gone by then), and neither ended with the thread that started it.
        ASSERT_TRUE(wait_line("whisper warmed")) << transcript();
        ASSERT_TRUE(q::testing::poll_until(60s, [&] { return !key_file_left(); }));
        for (pid_t pid : servers) EXPECT_FALSE(ended(pid)) << pid;

        ASSERT_EQ(::kill(program.pid(), signal), 0);
        const auto status = program.wait_exit(kWorkDeadline);
        ASSERT_TRUE(status) << transcript();
        if (signal == SIGKILL) {
            EXPECT_EQ(*status, 128 + SIGKILL);
        } else {
            EXPECT_EQ(*status, 0) << transcript();
            EXPECT_EQ(count(program.lines(), std::string("SIG") + sigabbrev_np(signal) + " received; exiting"), 1u)
                << transcript();
            EXPECT_EQ(count(program.lines(), "[quillomat] llama-server sidecar stopped"), 2u) << transcript();
            EXPECT_TRUE(fs::is_empty(root_ / "run")) << "the run's folder and its sockets are gone";
        }
        for (pid_t pid : servers) {
            const bool gone = q::testing::poll_until(kWorkDeadline, [pid] { return ended(pid); });
            EXPECT_TRUE(gone) << "llama-server " << pid << " outlived the program";
            if (!gone) ::kill(pid, SIGKILL);
        }
        program_.reset();
    }
}

}  // namespace
