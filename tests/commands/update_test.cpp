// Updates against a loopback HTTPS server whose certificate comes from a certificate authority made for the
// run, with release packages signed by the minisign program and a key pair made for the run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>
#include <mutex>

#include "core/events.h"
#include "settings/store.h"
#include "settings/store_test_support.h"
#include "shell/minisign.h"
#include "shell/shell_commands.h"
#include "shell/update_commands.h"
#include "shell/updater.h"
#include "update_world.h"

namespace q::shell {
namespace {

using namespace update_testing;
// Shared by the suite, because making keys, certificates and packages and starting a server for
// each test would be repeated work. It owns the world from SetUpTestSuite to TearDownTestSuite.
World* g_world = nullptr;

// Calls the updater directly in the test process. The updater's settings and the event sink are
// global, so SetUp points both at this test's world and restart callbacks stand in for a real
// restart.
class UpdateTest : public settings::testing::StoreTest {
  protected:
    static void SetUpTestSuite() { g_world = make_world().release(); }
    static void TearDownTestSuite() {
        // Takes ownership back, so the world is freed after remove_world has cleaned up.
        std::unique_ptr<World> w(g_world);
        remove_world(w);
        g_world = nullptr;
    }

    // Records events in order as a name and compact JSON text, which lets tests compare whole
    // lists. The lock is there because an event may be emitted on a thread other than the one
    // reading the list.
    struct Events : events::Sink {
        std::mutex mu;
        std::vector<std::pair<std::string, std::string>> seen;
        void emit(std::string_view name, const json::Value& payload) override {
            std::lock_guard lock(mu);
            seen.emplace_back(name, json::write_compact(payload));
        }
    };

    void SetUp() override {
        // The base class goes first, because root_ is used right below.
        StoreTest::SetUp();
        ASSERT_NE(g_world->port, 0) << g_world->server->stderr_text();
        install_ = root_ / "opt" / "quillomat";
        put_file(install_ / "quillomat", "program 0.1.16\n");
        // A file that no new package contains. Its absence after an update shows that the folder
        // was replaced and not merely written over.
        put_file(install_ / "old-only.txt", "gone after the update\n");
        // Empties the shared server's log, so requests() returns this test's requests only.
        std::ofstream(g_world->log, std::ios::trunc).close();
        UpdaterSettings s;
        s.endpoint = g_world->url("latest.json");
        s.pubkey = g_world->pubkey_b64;
        // Every published version is compared with this one: 0.1.16 itself counts as not newer.
        s.current_version = "0.1.16";
        s.install_dir = install_;
        s.ca_file = g_world->ca;
        s.startup_delay = 1ms;
        set_updater_settings(s);
        // The sink is a member of the fixture, so TearDown must unset it before the fixture is
        // destroyed; otherwise the global pointer would dangle.
        events::set_sink(&events_);
    }
    void TearDown() override {
        events::set_sink(nullptr);
        // Without this the next test would find this test's release still on offer.
        fs::remove(g_world->www / "latest.json");
        StoreTest::TearDown();
    }

    void publish(const std::string& version, const std::string& package, const std::string& signature_file) {
        // The qualification is needed: the member's name hides the imported function, and an
        // unqualified call would look only at the member.
        update_testing::publish(*g_world, version, package, signature_file);
    }
    std::vector<std::string> requests() { return update_testing::requests(*g_world); }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(events_.mu);
        // Returns a copy made under the lock, so the caller can compare it while further events
        // arrive.
        return events_.seen;
    }
    // Every file of the installation with its content.
    std::map<std::string, std::string> installed() {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(install_)) {
            // Keys are paths relative to the installation. Only regular files are listed, so an
            // empty folder does not show and needs a check of its own.
            if (e.is_regular_file()) out[fs::relative(e.path(), install_).string()] = slurp(e.path());
        }
        return out;
    }
    // Nothing but the installation is left beside it.
    std::vector<std::string> beside_installation() {
        std::vector<std::string> out;
        // The order of a directory listing is unspecified, so comparing the result with a list
        // works for the single entry the tests expect.
        for (const auto& e : fs::directory_iterator(install_.parent_path()))
            out.push_back(e.path().filename().string());
        return out;
    }

    fs::path install_;
    Events events_;
};

// The files SetUp writes, used to show that a refused update left the installation untouched.
const std::map<std::string, std::string> kOldFiles{{"old-only.txt", "gone after the update\n"},
                                                   {"quillomat", "program 0.1.16\n"}};

// The slot remembers the version found, but it does not silence later checks: the second round
// finds the same version and announces it again.
TEST_F(UpdateTest, NewerVersionIsFoundStoredAndAnnouncedEachTime) {
    const std::optional<std::string> before = pending_update();
    publish("0.2.0", "good.tar.gz", "good.tar.gz.minisig");
    for (int round = 0; round < 2; ++round) {
        auto r = check_for_update();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, json::Value("0.2.0"));
        EXPECT_EQ(pending_update(), "0.2.0");
    }
    using Seen = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(events(), (Seen{{"update-available", R"({"version":"0.2.0"})"},
                              {"update-available", R"({"version":"0.2.0"})"}}));
    EXPECT_EQ(requests(), (std::vector<std::string>{"/latest.json", "/latest.json"}))
        << "a check downloads nothing else";

    // Nothing newer: null, and the slot keeps what was found.
    for (const char* version : {"0.1.16", "0.1.9", "0.0.99"}) {
        // 0.1.9 is the telling case: as text it sorts after 0.1.16, but as numbers 9 is less than
        // 16.
        publish(version, "good.tar.gz", "good.tar.gz.minisig");
        auto r = check_for_update();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, json::Value(nullptr)) << version;
    }
    EXPECT_EQ(pending_update(), "0.2.0");
    // Still the two events of the first part, so the three checks that found nothing newer
    // announced nothing.
    EXPECT_EQ(events().size(), 2u);
    (void)before;
}

// As text "0.1.100" sorts before "0.1.16", since "0" comes before "6" in the last part. By number
// 100 is greater than 16, so the release must be offered.
TEST_F(UpdateTest, VersionsCompareByNumberNotByText) {
    publish("0.1.100", "good.tar.gz", "good.tar.gz.minisig");
    auto r = check_for_update();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json::Value("0.1.100"));
}

// Each case spoils one field of working settings, so the error can be put down to that field. The
// manual check must report it, while the start-up check meets the same fault and emits no event.
TEST_F(UpdateTest, FailedChecksAnswerTheFacilitysTextAndTheStartUpCheckStaysSilent) {
    publish("0.2.0", "good.tar.gz", "good.tar.gz.minisig");
    struct Case {
        std::string what;
        std::function<void(UpdaterSettings&)> change;
        // Only the beginning is compared, because what follows can hold details from the network
        // or JSON library.
        std::string error_start;
    };
    const std::vector<Case> cases{
        {"a closed port", [](UpdaterSettings& s) { s.endpoint = "https://127.0.0.1:1/latest.json"; },
         "could not fetch the release manifest: "},
        {"the system's authorities", [](UpdaterSettings& s) { s.ca_file.reset(); },
         "could not fetch the release manifest: "},
        {"a host name the certificate does not carry",
         [](UpdaterSettings& s) {
             // The same server and port under another name, so the connection can be made and the
             // certificate's name is what fails.
             s.endpoint = "https://localhost:" + std::to_string(g_world->port) + "/latest.json";
         },
         "could not fetch the release manifest: "},
        {"a missing manifest", [](UpdaterSettings& s) { s.endpoint = g_world->url("missing.json"); },
         "could not fetch the release manifest: the server answered 404"},
        {"a plain HTTP endpoint",
         [](UpdaterSettings& s) {
             // The answer is about the scheme and not about a failed fetch, which tells this
             // refusal apart from a connection error.
             s.endpoint = "http://127.0.0.1:" + std::to_string(g_world->port) + "/latest.json";
         },
         "the update endpoint must be an https address"},
        {"a broken key", [](UpdaterSettings& s) { s.pubkey = "not a key"; }, "invalid updater public key"},
        {"a manifest that is not JSON", [](UpdaterSettings& s) { s.endpoint = g_world->url("good.tar.gz"); },
         "invalid release manifest: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The working settings are kept and put back at the end of the round, so faults do not add
        // up from case to case.
        UpdaterSettings s = updater_settings();
        UpdaterSettings changed = s;
        c.change(changed);
        set_updater_settings(changed);
        auto r = check_for_update();
        ASSERT_FALSE(r);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
        // Run while the settings are still broken; the empty event list after the loop is its
        // expectation.
        startup_update_check();
        set_updater_settings(s);
    }
    EXPECT_TRUE(events().empty());
}

// Two different refusals: altered bytes under a signature made for the good package, and a package
// whose own signature is in order but was made with a key other than the configured one.
TEST_F(UpdateTest, TamperedOrForeignPackagesAreRefusedAndNothingIsInstalled) {
    struct Case {
        std::string package;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"tampered.tar.gz", "good.tar.gz.minisig", "the update's signature does not match the package"},
        {"foreign.tar.gz", "foreign.tar.gz.minisig", "the update is signed with another key"},
    };
    for (const Case& c : cases) {
        publish("0.2.0", c.package, c.signature);
        int restarts = 0;
        // The callback only counts. Zero afterwards shows that a refused package never leads to a
        // restart.
        auto r = install_update([&restarts] { ++restarts; });
        ASSERT_FALSE(r) << c.package;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(restarts, 0);
        EXPECT_EQ(installed(), kOldFiles);
        EXPECT_EQ(beside_installation(), std::vector<std::string>{"quillomat"})
            << "the download is cleaned up";
    }
}

// The same package is installed under two signature files, and both must be accepted.
TEST_F(UpdateTest, GoodPackageReplacesTheInstallationThenRestarts) {
    for (const char* signature : {"good.tar.gz.minisig", "good.tar.gz.legacy"}) {
        SCOPED_TRACE(signature);
        // The first round has replaced the installation, so the old files are put back for the
        // second one.
        put_file(install_ / "old-only.txt", "gone after the update\n");
        put_file(install_ / "quillomat", "program 0.1.16\n");
        publish("0.2.0", "good.tar.gz", signature);
        // Emptied in each round, otherwise the second list would also hold the first round's two
        // requests.
        std::ofstream(g_world->log, std::ios::trunc).close();
        std::map<std::string, std::string> at_restart;
        int restarts = 0;
        // The snapshot is taken inside the callback, because only that shows the new files were in
        // place by the time of the restart and not just when the call returned.
        auto r = install_update([&] {
            ++restarts;
            at_restart = installed();
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(restarts, 1);
        // old-only.txt is missing from this map, so a leftover from the old version would fail the
        // comparison.
        const std::map<std::string, std::string> expected{
            {"quillomat", "program 0.2.0\n"}, {"resources/catalog/models.json", "{\"catalogVersion\":2}\n"}};
        EXPECT_EQ(at_restart, expected) << "installed before the restart";
        EXPECT_EQ(beside_installation(), std::vector<std::string>{"quillomat"});
        EXPECT_EQ(requests(), (std::vector<std::string>{"/latest.json", "/good.tar.gz"}))
            << "the manifest is read again";
    }
}

// The release as `make package` makes it (scripts/make-release.sh), published and installed through the updater.
class ReleaseScript : public UpdateTest {
  protected:
    // Runs the script on a built program and its resources; its exit status and output.
    std::pair<int, std::string> make_release(const std::map<std::string, std::string>& env, const fs::path& out,
                                             const std::string& version = "0.3.0") {
        // Signing variables from the developer's own environment are removed first, so that a case
        // without a key really has none. The case's variables follow as assignments for env.
        std::string cmd = "env -u QUILLOMAT_SIGNING_KEY -u QUILLOMAT_SIGNING_PASSWORD";
        // Values stand between single quotes and so must not contain one. The paths added below
        // are unquoted and must be free of spaces.
        for (const auto& [k, v] : env) cmd += " " + k + "='" + v + "'";
        cmd += " " + std::string(QUILLOMAT_SOURCE_DIR) + "/scripts/make-release.sh " + (built() / "quillomat").string() +
               " " + (built() / "resources").string() + " " + out.string() + " " + version + " 2>&1";
        std::string output;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return {-1, ""};
        char buf[4096];
        // Reads until the script closes its output. Draining the pipe before pclose matters, since
        // a script blocked on a full pipe would never exit.
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
        const int status = pclose(p);
        // The value from pclose is a wait status and not an exit code. A script ended by a signal
        // is reported as -1, which also counts as a failure for the callers.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    fs::path built() const { return root_ / "built"; }
    // Small text files take the place of a built program. The model file is there to be left out
    // of the package, and the server file to show that a nested executable keeps its mode.
    void build_program() {
        put_file(built() / "quillomat", "program 0.3.0\n");
        put_file(built() / "resources" / "catalog" / "models.json", "{\"catalogVersion\":3}\n");
        put_file(built() / "resources" / "llama-server", "server\n");
        put_file(built() / "resources" / "models" / "developer-model.bin", "not shipped\n");
        // The execute bit is given to two files only, so that the test can tell whether packing
        // and installing preserve it.
        for (const char* f : {"quillomat", "resources/llama-server"})
            fs::permissions(built() / f, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
};

// Joins both ends: the script writes the manifest and package, and the updater must accept them as
// they are, with no adjustment in between.
TEST_F(ReleaseScript, ItsPackageAndManifestInstallThroughTheUpdater) {
    build_program();
    // Inside the served folder, so the package address that the script builds from the base URL
    // can be fetched.
    const fs::path out = g_world->www / "release";
    auto [status, output] = make_release({{"QUILLOMAT_SIGNING_KEY", (g_world->root / "good.key").string()},
                                          {"QUILLOMAT_RELEASE_BASE_URL", g_world->url("release")},
                                          {"QUILLOMAT_RELEASE_NOTES", "Fixes."}},
                                         out);
    ASSERT_EQ(status, 0) << output;
    const std::string name = "quillomat-0.3.0-" + std::string(platform_key());
    auto manifest = json::parse_strict(slurp(out / "latest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->at("version"), "0.3.0");
    EXPECT_EQ(manifest->at("notes"), "Fixes.");
    EXPECT_EQ(manifest->at("platforms").at(std::string(platform_key())).at("url"),
              g_world->url("release/" + name + ".tar.gz"));
    EXPECT_TRUE(fs::is_regular_file(out / name / "quillomat")) << "the installation folder is kept beside it";
    // The updater's endpoint is latest.json at the top of the server, while the script wrote its
    // manifest into the release folder.
    fs::copy_file(out / "latest.json", g_world->www / "latest.json", fs::copy_options::overwrite_existing);

    std::map<std::string, std::string> at_restart;
    auto r = install_update([&] { at_restart = installed(); });
    ASSERT_TRUE(r) << r.error();
    const std::map<std::string, std::string> expected{{"quillomat", "program 0.3.0\n"},
                                                      {"resources/catalog/models.json", "{\"catalogVersion\":3}\n"},
                                                      {"resources/llama-server", "server\n"}};
    // developer-model.bin was among the built resources but is not in this map, so it must not
    // have been shipped.
    EXPECT_EQ(at_restart, expected);
    for (const char* f : {"quillomat", "resources/llama-server"})
        EXPECT_NE(fs::status(install_ / f).permissions() & fs::perms::owner_exec, fs::perms::none) << f;
    // The file map cannot show this: the models folder must exist in the installation although its
    // only file was left out.
    EXPECT_TRUE(fs::is_directory(install_ / "resources" / "models"));
    EXPECT_EQ(requests(), (std::vector<std::string>{"/latest.json", "/release/" + name + ".tar.gz"}));
}

// In every case the script must fail with a message naming the reason and must not create the
// output folder.
TEST_F(ReleaseScript, RefusesWithoutAKeyFromOutsideTheRepositoryAndWritesNothing) {
    build_program();
    // A folder git ignores, so a run that dies here leaves nothing a commit could take.
    const fs::path in_repo_dir = fs::path(QUILLOMAT_SOURCE_DIR) / ("build-key-test-" + std::to_string(::getpid()));
    const fs::path in_repo = in_repo_dir / "release.key";
    fs::create_directories(in_repo_dir);
    // A working key is copied here, so its place inside the repository is the only thing left to
    // object to.
    fs::copy_file(g_world->root / "good.key", in_repo, fs::copy_options::overwrite_existing);
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string version;
        // A piece of the expected message, searched for anywhere in the script's output.
        const char* says;
    };
    // The cases about the address and the version use a good key from outside the repository, so
    // they get past the key checks. "0.3" has two parts where the accepted "0.3.0" has three.
    const std::vector<Case> cases = {
        {"no key", {}, "0.3.0", "QUILLOMAT_SIGNING_KEY is not set"},
        {"a key that is not there", {{"QUILLOMAT_SIGNING_KEY", (root_ / "nope.key").string()}}, "0.3.0", "names no file"},
        {"a key inside the repository", {{"QUILLOMAT_SIGNING_KEY", in_repo.string()}}, "0.3.0", "inside the repository"},
        {"a plain-http address",
         {{"QUILLOMAT_SIGNING_KEY", (g_world->root / "good.key").string()}, {"QUILLOMAT_RELEASE_BASE_URL", "http://x/"}},
         "0.3.0", "must be an https address"},
        {"not a version", {{"QUILLOMAT_SIGNING_KEY", (g_world->root / "good.key").string()}}, "0.3", "not a version"},
    };
    for (const Case& c : cases) {
        // All cases share one output path. None may create it, so a folder left by one case would
        // fail the later ones too.
        const fs::path out = root_ / "out";
        auto [status, output] = make_release(c.env, out, c.version);
        EXPECT_NE(status, 0) << c.name;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.name << ": " << output;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // The loop uses EXPECT, which carries on after a failure, so the key's copy is removed even
    // then.
    fs::remove_all(in_repo_dir);
}

// The manifest is read anew and offers 0.1.16, the version already running. That decides the
// outcome, whatever the slot says.
TEST_F(UpdateTest, InstallWithoutANewerReleaseChangesNothing) {
    publish("0.1.16", "good.tar.gz", "good.tar.gz.minisig");
    store_pending_update("0.2.0");  // a stale pending version is not trusted
    int restarts = 0;
    auto r = install_update([&restarts] { ++restarts; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No update available");
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(installed(), kOldFiles);
}

// A folder such as usr/bin holds other programs as well, and replacing it whole would remove them.
// The refusal must come before anything is written.
TEST_F(UpdateTest, ProgramsInASharedBinFolderDoNotUpdateThemselves) {
    UpdaterSettings s = updater_settings();
    s.install_dir = root_ / "usr" / "bin";
    set_updater_settings(s);
    publish("0.2.0", "good.tar.gz", "good.tar.gz.minisig");
    auto r = install_update([] {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "this installation is managed by the system and cannot update itself");
    // The folder was never created by the test, so its absence shows the updater did not make it
    // either.
    EXPECT_FALSE(fs::exists(root_ / "usr"));
}

// Runs the start-up path twice with the same release on offer, so the setting alone makes the
// difference.
TEST_F(UpdateTest, StartUpCheckAsksOnlyWhenTheSettingIsOn) {
    publish("0.2.0", "good.tar.gz", "good.tar.gz.minisig");
    settings::load_settings();
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.autoUpdateCheck = false; }));
    // The checks follow directly with no waiting, so this relies on the call returning after the
    // start-up work is done.
    run_startup_update_thread();
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.autoUpdateCheck = true; }));
    run_startup_update_thread();
    // The exact list shows that the start-up check reads the manifest and does not download the
    // package.
    EXPECT_EQ(requests(), std::vector<std::string>{"/latest.json"});
    EXPECT_EQ(
        events(),
        (std::vector<std::pair<std::string, std::string>>{{"update-available", R"({"version":"0.2.0"})"}}));
}

// Keys and signatures come from the minisign program itself, so the parser and verifier are
// measured against its real output and not against data built by the same code.
TEST(Minisign, SignaturesOfTheMinisignProgram) {
    char tmpl[] = "/tmp/quillomat-minisign-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    // -G makes a key pair and -W leaves the secret key without a password, so neither this step
    // nor the signing stops at a prompt.
    run("minisign -G -W -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string());
    put_file(dir / "data", "the bytes that were signed\n");
    // -t sets the trusted comment, which minisign covers with a second signature.
    run("minisign -S -s " + (dir / "k.key").string() + " -m " + (dir / "data").string() +
        " -t 'release 0.2.0'");
    auto key = minisign::parse_public_key_file(slurp(dir / "k.pub"));
    ASSERT_TRUE(key) << key.error();
    const std::string sig = slurp(dir / "data.minisig");
    const std::string data = slurp(dir / "data");
    // The same signature is checked twice, once with the data in memory and once from the file, so
    // both entry points must agree.
    EXPECT_TRUE(minisign::verify(*key, sig, data));
    EXPECT_TRUE(minisign::verify_file(*key, sig, dir / "data"));

    std::string forged = sig;
    // The replacement has the same 13 characters in length and touches only the comment. The
    // signature over the data still matches, so the refusal must come from the check on the
    // comment.
    forged.replace(forged.find("release 0.2.0"), 13, "release 9.9.9");
    struct Case {
        std::string what;
        std::string signature;
        std::string data;
        std::string error;
    };
    const Case cases[] = {
        {"other bytes", sig, data + "x", "the update's signature does not match the package"},
        {"a changed trusted comment", forged, data, "the update's signature has a forged comment"},
        {"not a signature", "hello", data, "the update's signature is not a minisign signature"},
    };
    for (const Case& c : cases) {
        auto r = minisign::verify(*key, c.signature, c.data);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace q::shell
