// Updates through the running program: the manager page checks and installs against the loopback server, the
// program restarts after a good install, and the start-up check asks the server only when the setting is on.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "update_world.h"

namespace q::shell {
namespace {

using namespace update_testing;
using q::testing::kWorkDeadline;

const std::string kProbe = QUILLOMAT_UPDATE_PROBE;

class UpdateDesktop : public ::testing::Test {
  protected:
    // The raw static pointer owns the world between the suite's set-up and tear-down, where a
    // unique_ptr takes it back.
    static void SetUpTestSuite() { world_ = make_world().release(); }
    static void TearDownTestSuite() {
        std::unique_ptr<World> w(world_);
        remove_world(w);
    }

    void SetUp() override {
        // Port 0 means the server did not come up; its error output says why.
        ASSERT_NE(world_->port, 0) << world_->server->stderr_text();
        char tmpl[] = "/tmp/quillomat-update-desktop-XXXXXX";
        scratch_ = mkdtemp(tmpl);
        install_ = scratch_ / "opt" / "quillomat";
        put_file(install_ / "quillomat", "program 0.1.16\n");
        // The request log belongs to the shared server, so it is emptied to leave only this test's
        // requests in it.
        std::ofstream(world_->log, std::ios::trunc).close();
    }
    void TearDown() override {
        child_.reset();
        // The web folder is shared too. Removing the manifest keeps one test's release from being
        // offered to the next.
        fs::remove(world_->www / "latest.json");
        fs::remove_all(scratch_);
    }

    fs::path settings_file() const { return scratch_ / "data" / "com.quillomat.app" / "settings.json"; }

    // Settings the program should read at start-up must be in the file before this call. A second
    // call in the same test reuses the scratch folder, so settings carry over.
    void start(int startup_delay_ms) {
        std::map<std::string, std::string> env{
            {"XDG_DATA_HOME", (scratch_ / "data").string()},
            {"XDG_CONFIG_HOME", (scratch_ / "config").string()},
            {"QUILLOMAT_TEST_UPDATE_ENDPOINT", world_->url("latest.json")},
            {"QUILLOMAT_TEST_UPDATE_PUBKEY", world_->pubkey_b64},
            {"QUILLOMAT_TEST_UPDATE_CA", world_->ca.string()},
            {"QUILLOMAT_TEST_UPDATE_INSTALL", install_.string()},
            {"QUILLOMAT_TEST_UPDATE_DELAY_MS", std::to_string(startup_delay_ms)},
        };
        child_ = std::make_unique<q::testing::Child>(std::vector<std::string>{kProbe}, env);
    }

    bool wait_loaded(const std::string& label, std::size_t from = 0) {
        return child_
            ->wait_line([&](const std::string& l) { return l == "probe: loaded " + label; }, kWorkDeadline,
                        from)
            .has_value();
    }

    std::string eval(const std::string& body) {
        std::string id = std::to_string(++next_eval_);
        child_->send("eval " + id + " manager " + body);
        auto line = child_->wait_line(
            [&](const std::string& l) { return l.starts_with("probe: eval " + id + " "); }, kWorkDeadline);
        if (!line) return "TIMEOUT";
        std::string rest = line->substr(("probe: eval " + id + " ").size());
        return rest.starts_with("ok ") ? rest.substr(3) : "ERR: " + rest.substr(4);
    }

    std::string invoke(const std::string& name) {
        return eval("try { return await window.__QUILLOMAT__.invoke('" + name +
                    "'); } catch (e) { return 'rejected: ' + (e instanceof Error ? e.message : e); }");
    }

    // A condition over time, with a deadline.
    template <typename Pred>
    bool within(std::chrono::milliseconds limit, Pred pred) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is tried before the deadline is looked at, so it runs at least once. The
        // limit is not strict: a condition that evaluates in the page can itself wait up to 30
        // seconds.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    static World* world_;
    fs::path scratch_;
    fs::path install_;
    std::unique_ptr<q::testing::Child> child_;
    int next_eval_ = 0;
};

World* UpdateDesktop::world_ = nullptr;

TEST_F(UpdateDesktop, ManagerPageChecksRefusesATamperedPackageThenInstallsAndRestarts) {
    start(600'000);  // no start-up check during this test
    ASSERT_TRUE(wait_loaded("manager")) << child_->stderr_text();
    EXPECT_EQ(invoke("get_pending_update"), "null");
    EXPECT_EQ(eval("window.updates = []; await window.__QUILLOMAT__.listen('update-available', "
                   "(p) => window.updates.push(p)); return 1;"),
              "1");

    publish(*world_, "0.2.0", "good.tar.gz", "good.tar.gz.minisig");
    EXPECT_EQ(invoke("check_for_update"), "\"0.2.0\"");
    EXPECT_TRUE(within(kWorkDeadline, [&] {
        return eval("return window.updates;") == R"([{"version":"0.2.0"}])";
    })) << eval("return window.updates;");
    EXPECT_EQ(invoke("get_pending_update"), "\"0.2.0\"");

    publish(*world_, "0.2.0", "tampered.tar.gz", "good.tar.gz.minisig");
    EXPECT_EQ(invoke("install_update"), "\"rejected: the update's signature does not match the package\"");
    EXPECT_EQ(slurp(install_ / "quillomat"), "program 0.1.16\n");
    EXPECT_FALSE(child_->exited());

    publish(*world_, "0.2.0", "good.tar.gz", "good.tar.gz.minisig");
    std::size_t mark = child_->lines().size();
    // Not waited for: the program may restart before it answers the evaluation.
    child_->send("eval install manager window.__QUILLOMAT__.invoke('install_update'); return 1;");
    std::string again = "probe: started " + std::to_string(child_->pid());
    ASSERT_TRUE(child_->wait_line([&](const std::string& l) { return l == again; }, kWorkDeadline, mark))
        << child_->stderr_text();
    EXPECT_EQ(slurp(install_ / "quillomat"), "program 0.2.0\n");
    EXPECT_EQ(slurp(install_ / "resources" / "catalog" / "models.json"), "{\"catalogVersion\":2}\n");
    ASSERT_TRUE(wait_loaded("manager", mark));
    EXPECT_EQ(invoke("get_pending_update"), "null") << "the slot is not kept across a restart";
}

TEST_F(UpdateDesktop, StartUpCheckAsksTheServerOnlyWhenTheSettingIsOn) {
    publish(*world_, "0.2.0", "good.tar.gz", "good.tar.gz.minisig");
    put_file(settings_file(), R"({"autoUpdateCheck": false})");
    start(100);
    ASSERT_TRUE(wait_loaded("manager")) << child_->stderr_text();
    // Well past the start-up delay, nothing has asked the server.
    EXPECT_FALSE(within(3s, [&] { return !requests(*world_).empty(); })) << requests(*world_).front();
    EXPECT_EQ(invoke("get_pending_update"), "null");
    child_.reset();

    put_file(settings_file(), R"({"autoUpdateCheck": true})");
    start(100);
    ASSERT_TRUE(wait_loaded("manager")) << child_->stderr_text();
    EXPECT_TRUE(
        within(kWorkDeadline, [&] { return requests(*world_) == std::vector<std::string>{"/latest.json"}; }));
    EXPECT_TRUE(within(kWorkDeadline, [&] { return invoke("get_pending_update") == "\"0.2.0\""; }));
}

}  // namespace
}  // namespace q::shell
