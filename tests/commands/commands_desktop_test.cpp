// The command table through the real bridge: the manager page of the running program calls the preferences,
// a setter and the diagnostics, and what it set is still there after the program restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child.h"
#include "core/json.h"
#include "support/poll.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
namespace fs = std::filesystem;

// The path of the program to launch, supplied by the build as a macro.
const std::string kProbe = QUILLOMAT_SHELL_PROBE;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a missing
// settings file shows up later as a parse failure.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Program {
  public:
    explicit Program(std::map<std::string, std::string> env = {}) {
        char tmpl[] = "/tmp/quillomat-commands-XXXXXX";
        scratch_ = mkdtemp(tmpl);
        env["XDG_DATA_HOME"] = scratch_ + "/data";
        env["XDG_CONFIG_HOME"] = scratch_ + "/config";
        env_ = env;
        child = std::make_unique<Child>(std::vector<std::string>{kProbe}, env);
    }
    // Another start of the program on the same data folder.
    std::unique_ptr<Child> start_again() const { return std::make_unique<Child>(std::vector<std::string>{kProbe}, env_); }
    ~Program() {
        child.reset();
        fs::remove_all(scratch_);
    }

    fs::path settings_file() const {
        return fs::path(scratch_) / "data" / "com.quillomat.app" / "settings.json";
    }

    bool wait_loaded(const std::string& label, std::size_t from = 0) {
        return child
            ->wait_line([&](const std::string& l) { return l.starts_with("probe: loaded " + label + " "); },
                        kWorkDeadline, from)
            .has_value();
    }

    // Runs an async function body in the page; its value as JSON text, "ERR: ..." or "TIMEOUT" after `limit`.
    std::string eval(const std::string& label, const std::string& body,
                     std::chrono::milliseconds limit = kWorkDeadline) {
        std::string id = std::to_string(++next_eval_);
        child->send("eval " + id + " " + label + " " + body);
        auto line = child->wait_line(
            [&](const std::string& l) { return l.starts_with("probe: eval " + id + " "); }, limit);
        if (!line) return "TIMEOUT";
        std::string rest = line->substr(("probe: eval " + id + " ").size());
        if (rest.starts_with("ok ")) return rest.substr(3);
        return "ERR: " + rest.substr(4);
    }

    // invoke(name, args) from the manager page: the answer as JSON, or "rejected: " and the message.
    std::string invoke(const std::string& name, const std::string& args_js,
                       std::chrono::milliseconds limit = kWorkDeadline) {
        return eval("manager",
                    "try { return await window.__QUILLOMAT__.invoke(" +
                        q::json::write_compact(q::json::Value(name)) + ", " + args_js +
                        "); } catch (e) { return 'rejected: ' + (e instanceof Error ? e.message : e); }",
                    limit);
    }

    q::json::Value invoke_json(const std::string& name, const std::string& args_js,
                               std::chrono::milliseconds limit = kWorkDeadline) {
        std::string text = invoke(name, args_js, limit);
        auto v = q::json::parse_strict(text);
        EXPECT_TRUE(v) << name << ": " << text;
        return v ? *v : q::json::Value();
    }

    std::unique_ptr<Child> child;

  private:
    std::string scratch_;
    std::map<std::string, std::string> env_;
    int next_eval_ = 0;
};

TEST(CommandsDesktop, ManagerPageReadsAndChangesPreferencesThatSurviveARestart) {
    Program p;
    ASSERT_TRUE(p.wait_loaded("main") && p.wait_loaded("manager")) << p.child->stderr_text();

    q::json::Value prefs = p.invoke_json("get_preferences", "{}");
    ASSERT_TRUE(prefs.is_object());
    EXPECT_EQ(prefs.size(), 24u);
    EXPECT_EQ(prefs.value("commandKey", ""), "right_shift");

    EXPECT_EQ(p.invoke("set_command_key", "{key: ' Right_Ctrl '}"), "null");
    EXPECT_EQ(p.invoke("set_custom_vocabulary", "{terms: [' Quillomat ', '']}"), "null");
    EXPECT_EQ(p.invoke("set_verbatim_mode", "{enabled: 'true'}"),
              "\"rejected: invalid args `enabled` for command `set_verbatim_mode`: invalid type: string "
              "\\\"true\\\", "
              "expected a boolean\"");
    EXPECT_EQ(p.invoke("set_command_key", "{key: 'left_ctrl'}"),
              "\"rejected: command key must be right_shift or right_ctrl\"");
    EXPECT_EQ(p.invoke("Set_command_key", "{key: 'right_ctrl'}"),
              "\"rejected: Command Set_command_key not found\"");

    auto stored = q::json::parse_strict(read_file(p.settings_file()));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->at("commandKey"), "right_ctrl");
    EXPECT_EQ(stored->at("customVocabulary"), q::json::Value::array({"Quillomat"}));
    EXPECT_EQ(stored->at("verbatimMode"), false);

    std::size_t mark = p.child->lines().size();
    // Not waited for: the program may be gone before it answers the evaluation.
    p.child->send("eval restart manager window.__QUILLOMAT__.invoke('restart_app'); return 1;");
    std::string again = "probe: started " + std::to_string(p.child->pid());
    ASSERT_TRUE(p.child->wait_line([&](const std::string& l) { return l == again; }, kWorkDeadline, mark))
        << p.child->stderr_text();
    ASSERT_TRUE(p.wait_loaded("manager", mark));
    prefs = p.invoke_json("get_preferences", "{}");
    EXPECT_EQ(prefs.value("commandKey", ""), "right_ctrl");
    EXPECT_EQ(prefs.at("customVocabulary"), q::json::Value::array({"Quillomat"}));

    // The program run again still holds the data folder: a start now hands over to it.
    auto another = p.start_again();
    EXPECT_EQ(another->wait_exit(kWorkDeadline), 0) << another->stderr_text();
    const std::string handed = "[quillomat] already running (pid " + std::to_string(p.child->pid()) +
                               "): its window is shown instead";
    EXPECT_TRUE(another->wait_line([&](const std::string& l) { return l == handed; }, kWorkDeadline))
        << another->stderr_text();
}

TEST(CommandsDesktop, DiagnosticsAnswerWithTheDesktopMicrophone) {
    Program p;
    ASSERT_TRUE(p.wait_loaded("manager")) << p.child->stderr_text();
    q::json::Value d = p.invoke_json("run_diagnostics", "{}");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d.size(), 15u);
    EXPECT_EQ(d.at("displaySession"), "x11") << "the test desktop is an X11 session";
    ASSERT_TRUE(d.at("micDevice").is_string()) << q::json::write_compact(d);
    EXPECT_FALSE(d.at("micDevice").get<std::string>().empty());
    EXPECT_EQ(d.at("whisperLoaded"), false);
    EXPECT_EQ(d.at("dictationEnabled"), false) << "a first run has not enabled dictation";
    EXPECT_EQ(d.at("appVersion"), "0.1.16");
}

TEST(CommandsDesktop, DiagnosticsAnswerWithoutASoundServer) {
    Program p(std::map<std::string, std::string>{{"PULSE_SERVER", "unix:/nonexistent/quillomat-no-sound"}});
    ASSERT_TRUE(p.wait_loaded("manager")) << p.child->stderr_text();
    q::json::Value d = p.invoke_json("run_diagnostics", "{}");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d.at("micDevice"), nullptr);
    EXPECT_EQ(d.size(), 15u);
}

// Started in a Wayland session, the program says so once in its log and through the commands the manager reads.
TEST(CommandsDesktop, AWaylandSessionIsToldOnceAndReachesTheManager) {
    Program p(std::map<std::string, std::string>{{"XDG_SESSION_TYPE", "wayland"}});
    ASSERT_TRUE(p.wait_loaded("manager")) << p.child->stderr_text();
    q::json::Value session = p.invoke_json("desktop_session", "{}");
    ASSERT_TRUE(session.is_object()) << q::json::write_compact(session);
    EXPECT_EQ(session.at("session"), "wayland");
    EXPECT_NE(session.at("notice").get<std::string>().find("works only with X11 windows"), std::string::npos);
    EXPECT_EQ(session.at("captureExclusion"), false);
    q::json::Value d = p.invoke_json("run_diagnostics", "{}");
    EXPECT_EQ(d.at("displaySession"), "wayland");
    const std::string err = p.child->stderr_text();
    const std::string line = "[quillomat] Wayland session: only X11 windows are served";
    const auto first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "said once: " << err;
}

}  // namespace
