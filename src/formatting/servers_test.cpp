#include "formatting/servers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "core/files.h"
#include "platform/process.h"
#include "settings/store_test_support.h"

namespace q::formatting {
namespace {

namespace fs = std::filesystem;

TEST(PlanSidecars, ChoosesByMemoryAndTheModelsFound) {
    // None of these files need exist, since plan_sidecars works on the paths as values. The last
    // one shares its file name with the quality model but not its folder, so it gets context 2048
    // and not 4096: the whole path is compared.
    const fs::path fast = "/m/fast.gguf", quality = "/m/quality.gguf", other = "/elsewhere/quality.gguf";
    struct Case {
        const char* label;
        std::optional<fs::path> fast, quality, single;
        std::uint64_t memory;
        SidecarPlan expected;
    };
    // The limit is written out in bytes: 15 << 30 is 16'106'127'360, so that exact amount gives
    // two servers and one byte less gives at most one. Without a selected model the plan below the
    // limit is none, even with both files found; it does not fall back to the fast one.
    const std::vector<Case> cases = {
        {"exactly 15 GiB, both files", fast, quality, std::nullopt, 16'106'127'360ULL, DualSidecars{fast, quality}},
        {"both files, single ignored", fast, quality, fast, 32ULL << 30, DualSidecars{fast, quality}},
        {"one byte less", fast, quality, fast, 16'106'127'359ULL, SingleSidecar{fast, 2048}},
        {"one byte less, no single", fast, quality, std::nullopt, 16'106'127'359ULL, NoSidecar{}},
        {"unknown memory", fast, quality, quality, 0, SingleSidecar{quality, 4096}},
        {"quality file elsewhere", fast, quality, other, 0, SingleSidecar{other, 2048}},
        {"only the fast file", fast, std::nullopt, fast, 64ULL << 30, SingleSidecar{fast, 2048}},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, 64ULL << 30, NoSidecar{}},
    };
    for (const auto& c : cases) {
        const SidecarPlan plan = plan_sidecars(c.fast, c.quality, c.single, c.memory);
        // Variant equality compares the kind of plan and then its fields, so a right model with a
        // wrong context fails too.
        EXPECT_EQ(plan, c.expected) << c.label;
    }
    EXPECT_EQ(plan_word(NoSidecar{}), "none");
    EXPECT_EQ(plan_word(SingleSidecar{fast, 2048}), "single");
    EXPECT_EQ(plan_word(DualSidecars{fast, quality}), "dual");
}

// A scratch data folder (from the store fixture) and a scratch resource folder.
class ServerFiles : public q::settings::testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        resources_ = root_ / "resources";
        fs::create_directories(resources_ / "models" / "formatters");
        fs::create_directories(resources_ / "catalog");
        // The real catalog is used, because the tests expect an id such as gemma-3-1b to lead to
        // gemma-3-1b-it-Q4_K_M.gguf. Renaming a model file there means changing the names touched
        // below.
        fs::copy_file(fs::path(QUILLOMAT_SOURCE_DIR) / "resources/catalog/models.json", resources_ / "catalog/models.json");
        ::setenv("QUILLOMAT_RESOURCE_DIR", resources_.c_str(), 1);
        ::unsetenv("QUILLOMAT_FORMATTER_MODEL");
        q::settings::load_settings();
    }
    // The environment outlives the fixture, so a variable left set would point later tests at this
    // test's folders.
    void TearDown() override {
        ::unsetenv("QUILLOMAT_RESOURCE_DIR");
        ::unsetenv("QUILLOMAT_FORMATTER_MODEL");
        StoreTest::TearDown();
    }
    // Creates missing parent folders, and replaces the content if the file is already there. The
    // temporary stream closes at the end of its statement, so the file is on disk when this
    // returns.
    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    fs::path data_models() const { return dir() / "models"; }
    fs::path resources_;
};

TEST_F(ServerFiles, ModelFilesAreFoundInTheDataFolderFirst) {
    EXPECT_EQ(resolve_formatter_model_file("a.gguf"), std::nullopt);
    touch(resources_ / "models/formatters/a.gguf");
    EXPECT_EQ(resolve_formatter_model_file("a.gguf"), resources_ / "models/formatters/a.gguf");
    // Both folders now hold the file, so the answer shows which one wins and not merely which one
    // has it.
    touch(data_models() / "a.gguf");
    EXPECT_EQ(resolve_formatter_model_file("a.gguf"), data_models() / "a.gguf");
    EXPECT_FALSE(fs::exists(data_models() / "b.gguf"));
    // An absolute name is accepted as it is, although this file lies in neither models folder.
    touch(root_ / "abs.gguf");
    EXPECT_EQ(resolve_formatter_model_file((root_ / "abs.gguf").string()), root_ / "abs.gguf");
}

TEST_F(ServerFiles, SelectedModelComesFromTheVariableOrTheActiveFormatter) {
    touch(data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    touch(data_models() / "mine.gguf");
    // Both files are on disk already, which shows that a file being there does not select it.
    EXPECT_EQ(select_formatter_model(), std::nullopt);
    ASSERT_TRUE(q::settings::update_settings([](auto& s) { s.activeFormatter = "gemma-3-1b"; }));
    EXPECT_EQ(select_formatter_model(), data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    ::setenv("QUILLOMAT_FORMATTER_MODEL", " \t ", 1);
    // The variable holds just blanks here, so it counts as unset and the active formatter decides.
    EXPECT_EQ(select_formatter_model(), data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    ::setenv("QUILLOMAT_FORMATTER_MODEL", " mine.gguf ", 1);
    // The blanks around the name are trimmed, and the variable wins over the active formatter,
    // which is still set.
    EXPECT_EQ(select_formatter_model(), data_models() / "mine.gguf");
    ::setenv("QUILLOMAT_FORMATTER_MODEL", "nowhere.gguf", 1);
    // A variable naming a file that cannot be found gives nothing. It does not fall back to the
    // active formatter, whose file does exist.
    EXPECT_EQ(select_formatter_model(), std::nullopt);
    ::unsetenv("QUILLOMAT_FORMATTER_MODEL");
    ASSERT_TRUE(q::settings::update_settings([](auto& s) { s.activeFormatter = "no-such-id"; }));
    EXPECT_EQ(select_formatter_model(), std::nullopt);
}

TEST_F(ServerFiles, PlanWordFollowsTheFilesOnDisk) {
    EXPECT_EQ(formatter_sidecar_plan(), "none");
    touch(resources_ / "models/formatters/gemma-3-4b-it-Q4_K_M.gguf");
    ::setenv("QUILLOMAT_FORMATTER_MODEL", "gemma-3-4b-it-Q4_K_M.gguf", 1);
    EXPECT_EQ(formatter_sidecar_plan(), "single");
    touch(data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    const SidecarInputs in = discover_sidecar_inputs();
    EXPECT_EQ(in.fast, data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    EXPECT_EQ(in.quality, resources_ / "models/formatters/gemma-3-4b-it-Q4_K_M.gguf");
    // The memory is that of the machine running the test, so the expected word has to be worked
    // out from it. With 8 GiB it is single, because the variable still selects the quality model.
    EXPECT_EQ(formatter_sidecar_plan(), in.memory_bytes >= kDualMemoryBytes ? "dual" : "single");
}

// Only a process that is still the recorded llama-server of this user is stopped; a recycled pid, another
// program or a changed start time is left alone.
TEST_F(ServerFiles, StaleServersAreStoppedOnlyWhenStillOurs) {
    // A copy and not a link: fs::canonical below would resolve a link to the sleep program itself,
    // and the name llama-server would be lost.
    const fs::path fake_server = root_ / "bin" / "llama-server";
    fs::create_directories(fake_server.parent_path());
    fs::copy_file("/bin/sleep", fake_server);
    const fs::path other = root_ / "bin" / "not-a-server";
    fs::copy_file("/bin/sleep", other);

    // Gives -1 on failure, as a lambda that returns a value cannot use ASSERT. The checks after
    // the calls end the test before -1 is used as a pid, which in a kill would mean every process
    // we may signal.
    auto start = [](const fs::path& program) {
        auto pid = q::platform::spawn_process({program.string(), "300"});
        EXPECT_TRUE(pid) << (pid ? "" : pid.error());
        return pid ? *pid : -1;
    };
    // Reads field 22 of /proc/<pid>/stat, the start time in clock ticks since boot. The program
    // name in field 2 may itself contain spaces and brackets, so counting begins after the last
    // ')': skipping that and one space lands on field 3, and twenty reads reach field 22.
    auto start_ticks = [](pid_t pid) {
        std::string stat = *q::files::read_all("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        for (int n = 3; n <= 22; ++n) fields >> f;
        return f;
    };
    // A killed child keeps its /proc entry in state Z until its parent reaps it, so a zombie
    // counts as dead here, as does a missing entry.
    auto alive = [](pid_t pid) {
        std::string stat = q::files::read_all("/proc/" + std::to_string(pid) + "/stat").value_or("");
        return !stat.empty() && stat[stat.rfind(')') + 2] != 'Z';
    };
    const pid_t stale = start(fake_server), reused = start(fake_server), foreign = start(other);
    ASSERT_GT(stale, 0);
    ASSERT_GT(reused, 0);
    ASSERT_GT(foreign, 0);
    const std::string exe = fs::canonical(fake_server).string();
    const auto pid_file = sidecar_pid_file();
    ASSERT_TRUE(pid_file);
    fs::create_directories(pid_file->parent_path());
    // Each record is pid, start ticks and program path. The second has a start time one tick too
    // late, as if its pid had passed to a newer process; the third is true in all three parts, but
    // its program is not a llama-server. The last line cannot be parsed and must do no harm.
    std::ofstream(*pid_file) << stale << " " << start_ticks(stale) << " " << exe << "\n"
                             << reused << " " << std::stoull(start_ticks(reused)) + 1 << " " << exe << "\n"
                             << foreign << " " << start_ticks(foreign) << " " << fs::canonical(other).string() << "\n"
                             << "garbage line\n";

    stop_stale_servers();
    EXPECT_FALSE(alive(stale));
    EXPECT_TRUE(alive(reused));
    EXPECT_TRUE(alive(foreign));
    // The file goes even though two of the recorded processes were spared.
    EXPECT_FALSE(fs::exists(*pid_file));
    for (pid_t pid : {stale, reused, foreign}) q::platform::terminate_and_wait(pid, 100);
}

// Each run gets a folder of its own that only we may enter, under the runtime folder when that is ours and
// private, else under the temp folder, always short enough for a socket path.
TEST_F(ServerFiles, EachRunGetsAPrivateFolderWhereASocketPathFits) {
    const fs::path tmp = root_ / "tmp";
    const fs::path runtime = root_ / "xdg";
    auto folder = [](const fs::path& dir, fs::perms perms) {
        fs::create_directories(dir);
        fs::permissions(dir, perms);
    };
    const std::string too_long = std::string(90 - root_.string().size(), 'x');
    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::optional<fs::path> runtime, tmpdir;  // nothing: unset
        fs::path expected_base;
    };
    const std::vector<Case> cases = {
        {"no runtime folder", [] {}, std::nullopt, tmp, tmp},
        {"the runtime folder", [&] { folder(runtime, fs::perms::owner_all); }, runtime, tmp, runtime},
        {"a runtime folder open to others",
         [&] { folder(runtime, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec); },
         runtime, tmp, tmp},
        {"a runtime folder that is a link",
         [&] {
             folder(root_ / "elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
         },
         root_ / "link", tmp, tmp},
        {"a relative runtime folder", [] {}, fs::path("xdg"), tmp, tmp},
        {"a runtime folder too deep for a socket path",
         [&] { folder(root_ / too_long, fs::perms::owner_all); }, root_ / too_long, tmp, tmp},
        {"no runtime folder, a temp folder too deep", [] {}, std::nullopt, root_ / too_long, "/tmp"},
        {"nothing set", [] {}, std::nullopt, std::nullopt, "/tmp"},
    };
    fs::create_directories(tmp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(runtime);
        fs::remove_all(root_ / "link");
        c.prepare();
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        if (c.tmpdir)
            ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        const auto first = make_run_dir();
        const auto second = make_run_dir();
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
        ASSERT_TRUE(first && second);
        EXPECT_NE(*first, *second) << "one folder per run";
        for (const fs::path& dir : {*first, *second}) {
            EXPECT_EQ(dir.parent_path(), c.expected_base);
            EXPECT_TRUE(dir.filename().string().starts_with("quillomat-")) << dir;
            EXPECT_LE((dir / "quality.sock").string().size(), kMaxSocketPath);
            struct stat st {};
            ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, ::getuid());
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_TRUE(
                q::files::read_all(dir / "run").value_or("").starts_with(std::to_string(::getpid()) + " "));
            EXPECT_FALSE(fs::exists(dir / "run.new")) << "written whole, then moved into place";
            remove_run_dir(dir);
            EXPECT_FALSE(fs::exists(dir));
        }
    }
}

// A runtime folder that belongs to someone else is never used (only root can make one to try).
TEST_F(ServerFiles, ARuntimeFolderOfAnotherUserIsNotUsed) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path runtime = root_ / "xdg";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // The mode stays 0700, so the owner is the one thing wrong. Root could still create a folder
    // in there, so merely trying would not reveal it.
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", root_.c_str(), 1);
    const auto dir = make_run_dir();
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->parent_path(), root_);
    remove_run_dir(*dir);
}

// The folders of runs that ended without their exit hook (killed outright) are removed, stale socket and all,
// when the next run makes its own there; a running run's folder and anything not ours stay.
TEST_F(ServerFiles, FoldersOfRunsThatEndedAreRemovedBeforeANewOne) {
    const fs::path base = root_ / "xdg";
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);

    auto dead_pid = [] {
        auto pid = q::platform::spawn_process({"/bin/true"});
        EXPECT_TRUE(pid);
        int status = 0;
        ::waitpid(*pid, &status, 0);
        return *pid;
    };
    // `run`: the "run" file's text; nothing: no "run" file.
    auto made = [&](const char* name, std::optional<std::string> run, fs::perms perms = fs::perms::owner_all) {
        const fs::path dir = base / name;
        fs::create_directories(dir);
        if (run) std::ofstream(dir / "run") << *run;
        // A socket file as a server leaves it: llama-server would fail to bind over it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir / "fast.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        ::close(fd);
        fs::permissions(dir, perms);
        return dir;
    };
    const std::string us = std::to_string(::getpid());
    const std::string our_ticks = [&] {
        std::string stat = *q::files::read_all("/proc/self/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        for (int n = 3; n <= 22; ++n) fields >> f;
        return f;
    }();
    const fs::path ended = made("quillomat-Ended1", std::to_string(dead_pid()) + " 12345\n");
    const fs::path recycled =
        made("quillomat-Recyc1", us + " " + std::to_string(std::stoull(our_ticks) + 1) + "\n");
    const fs::path running = made("quillomat-Alive1", us + " " + our_ticks + "\n");
    const fs::path being_made = made("quillomat-NoRun1", std::nullopt);
    // Another run between creating its "run" file and writing it: it says nothing yet.
    const fs::path being_written = made("quillomat-Empty1", "");
    const fs::path half_written = made("quillomat-Half01", us.substr(0, 1));
    const fs::path open_to_others =
        made("quillomat-Open01", std::to_string(dead_pid()) + " 1\n", fs::perms::all);
    const fs::path not_a_run = made("somethingElse", std::to_string(dead_pid()) + " 1\n");

    const auto fresh = make_run_dir();
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(recycled));
    for (const fs::path& kept : {running, being_made, being_written, half_written, open_to_others, not_a_run})
        EXPECT_TRUE(fs::exists(kept / "fast.sock")) << kept;
    EXPECT_EQ(fresh->parent_path(), base);
    remove_run_dir(*fresh);
}

// The key file lies in the run folder, is readable by us alone, and is gone once removed.
TEST_F(ServerFiles, TheServerKeyLiesInTheRunFolderReadableByUsAlone) {
    const std::string key = server_api_key();
    // 32 bytes at two hex digits each.
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(server_api_key(), key) << "one key per run";
    // This has to come before write_server_key_file, which makes the run folder; server_socket
    // does not make one.
    EXPECT_EQ(server_socket(LlmServer::fast), std::nullopt) << "no run folder before the servers start";
    const auto file = write_server_key_file();
    ASSERT_TRUE(file);
    const auto dir = run_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(file->parent_path(), *dir);
    EXPECT_EQ(server_socket(LlmServer::fast), *dir / "fast.sock");
    EXPECT_EQ(server_socket(LlmServer::quality), *dir / "quality.sock");
    struct stat st {};
    ASSERT_EQ(::lstat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(q::files::read_all(*file).value_or(""), key + "\n");
    remove_server_key_file();
    EXPECT_FALSE(fs::exists(*file));
    // No server was started, yet the run folder must go, and with it the socket paths.
    stop_sidecars();  // the exit hook
    EXPECT_FALSE(fs::exists(*dir));
    EXPECT_EQ(server_socket(LlmServer::fast), std::nullopt);
}

// The run folder is used through the descriptor it was made with: once its name leads elsewhere (the folder
// removed, another made in its place), nothing is written there and the exit hook leaves that folder alone.
TEST_F(ServerFiles, NothingIsMadeInAFolderThatReplacedTheRunFolder) {
    const fs::path base = root_ / "xdg";
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    const auto dir = run_dir();
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(dir);
    const fs::path moved = root_ / "moved-away";
    fs::rename(*dir, moved);
    fs::create_directory(*dir);
    fs::permissions(*dir, fs::perms::owner_all);

    EXPECT_EQ(write_server_key_file(), std::nullopt);
    EXPECT_EQ(run_dir(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(*dir)) << "nothing made in the folder that took its place";
    stop_sidecars();  // the exit hook
    EXPECT_TRUE(fs::exists(*dir)) << "the other folder is not ours to remove";
    EXPECT_TRUE(fs::is_empty(moved)) << "ours is emptied through its descriptor";
}

TEST(WaitServerReady, NothingListeningIsNotReady) {
    // No servers were started in this process: false at once; a socket nobody listens on: false after a
    // second.
    EXPECT_FALSE(wait_server_ready(LlmServer::fast, 1));
    EXPECT_FALSE(wait_socket_ready("/nonexistent/fast.sock", 1));
}

}  // namespace
}  // namespace q::formatting
