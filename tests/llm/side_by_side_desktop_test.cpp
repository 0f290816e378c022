// Two runs of the real program under one test desktop, each with its own home and its own language-model
// servers on the generated tiny model, as when two people share a machine or the tests run beside the
// program: both start their servers, warm them and polish a transcript through them, and each leaves nothing
// behind. The tiny model writes junk and holds only 512 tokens (a compose request is longer), so what is
// checked is who answered: a request that reached another run's server would be refused for its key (401),
// one that reached none would fail to connect; the structured pass's request is short enough to be answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/child.h"
#include "core/json.h"
#include "formatting/format.h"
#include "support/poll.h"
#include "support/scratch_home.h"
#include "support/servers_home.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
namespace fs = std::filesystem;
namespace json = q::json;

const std::string kData = QUILLOMAT_TEST_DATA;
// Fillers and a stutter the rules remove: the rules' text differs from whatever a model writes.
const std::string kRaw = "um so the the quarterly report is uh ready";

// A home whose program starts its servers (support/servers_home.h), polishing through the structured pass.
struct Home : q::testing::ScratchHome {
    Home() : ScratchHome("side-by-side") {
        q::testing::set_up_with_servers(*this, kData, QUILLOMAT_LLAMA_SERVER_BIN);
    }
    std::map<std::string, std::string> env() const {
        auto env = q::testing::servers_env(*this);
        // Every polish asks the fast server for the structured pass.
        env["QUILLOMAT_STRUCTURED_POLICY"] = "always";
        // The pass's own limit (350 ms) is for real models on a quiet machine.
        env["QUILLOMAT_LLM_TIMEOUT_MS"] = "10000";
        return env;
    }
};

struct ProgramRun {
    Home home;
    std::unique_ptr<Child> program;
    int evals = 0;

    void start() {
        program = std::make_unique<Child>(std::vector<std::string>{QUILLOMAT_RESILIENCE_PROBE}, home.env());
    }
    // Lines of its output and error output holding `part`.
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& l : program->lines()) n += l.find(part) != std::string::npos;
        std::istringstream err(program->stderr_text());
        for (std::string l; std::getline(err, l);) n += l.find(part) != std::string::npos;
        return n;
    }
    std::string transcript() const {
        std::string all;
        for (const auto& l : program->lines()) all += l + "\n";
        return all + program->stderr_text();
    }
    // The sockets its servers were started on, from its log.
    std::vector<fs::path> sockets() const {
        std::vector<fs::path> out;
        const std::string mark = ", socket ";
        for (const auto& l : program->lines()) {
            if (!l.starts_with("[quillomat] llama-server sidecar started (")) continue;
            const std::size_t at = l.find(mark), end = l.find(", ctx ");
            if (at != std::string::npos && end != std::string::npos)
                out.emplace_back(l.substr(at + mark.size(), end - at - mark.size()));
        }
        return out;
    }
    // invoke("reformat_text") from its manager page: the answer, or what went wrong.
    std::string reformat(const std::string& raw, const std::string& activity) {
        const std::string id = std::to_string(++evals);
        const std::size_t from = program->lines().size();
        program->send("eval " + id +
                      " manager return await window.__QUILLOMAT__.invoke('reformat_text', {raw: " +
                      json::write_compact(json::Value(raw)) +
                      ", activity: " + json::write_compact(json::Value(activity)) + "})");
        auto reply = program->wait_line(
            [&](const std::string& l) { return l.starts_with("probe: eval " + id + " "); }, 120s, from);
        if (!reply) return "no answer";
        const std::size_t ok = reply->find(" ok ");
        if (ok == std::string::npos) return *reply;
        auto value = json::parse_strict(reply->substr(ok + 4));
        return value && value->is_string() ? value->get<std::string>() : *reply;
    }
};

TEST(SideBySide, TwoProgramsPolishThroughTheirOwnServers) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    const std::string rules_text =
        q::formatting::format_dictation(kRaw, {q::formatting::PolishKind::light, ""});
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (int i = 0; i < 2; ++i) runs.push_back(std::make_unique<ProgramRun>());
    for (auto& run : runs) run->start();

    // Each warms its servers: a request per server, answered by that run's own servers with its own key.
    for (auto& run : runs) {
        SCOPED_TRACE(run->home.root().string());
        ASSERT_TRUE(q::testing::poll_until(240s, [&] { return run->count("[quillomat] compose ") >= 2; }))
            << run->transcript();
        for (const char* wrong :
             {"401 Unauthorized", "Invalid API Key", "error sending request", "no language-model server",
              "failed to start llama-server", "sidecar unavailable"})
            EXPECT_EQ(run->count(wrong), 0u) << wrong << "\n" << run->transcript();
    }
    const auto first = runs[0]->sockets(), second = runs[1]->sockets();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first[0].parent_path(), second[0].parent_path()) << "each run has a folder of its own";

    // Both polish a transcript through their servers: the server's text, or the structured pass's verdict on
    // the server's answer, never a failed request.
    for (auto& run : runs) {
        SCOPED_TRACE(run->home.root().string());
        ASSERT_TRUE(
            run->program->wait_line([](const std::string& l) { return l == "probe: loaded manager"; }, 60s))
            << run->transcript();
        const std::size_t rejected_before = run->count("returned unusable text");
        const std::string answer = run->reformat(kRaw, "auto");
        EXPECT_NE(answer, "no answer");
        EXPECT_TRUE(answer != rules_text || run->count("returned unusable text") > rejected_before)
            << answer << "\n"
            << run->transcript();
        for (const char* wrong :
             {"401 Unauthorized", "Invalid API Key", "error sending request", "no language-model server"})
            EXPECT_EQ(run->count(wrong), 0u) << wrong << "\n" << run->transcript();
    }

    // Each leaves with its servers and its folder; the other's stay until it leaves too.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const fs::path folder = runs[i]->sockets()[0].parent_path();
        runs[i]->program.reset();  // SIGTERM: the normal exit path
        EXPECT_FALSE(fs::exists(folder)) << folder;
        if (i == 0) {
            EXPECT_TRUE(fs::exists(second[0])) << second[0];
        }
    }
}

}  // namespace
