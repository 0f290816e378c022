#include "formatting/servers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>

#include "core/files.h"
#include "platform/process.h"
#include "settings/store_test_support.h"

namespace q::formatting {
namespace {

namespace fs = std::filesystem;

TEST(PlanSidecars, ChoosesByMemoryAndTheModelsFound) {
    const fs::path fast = "/m/fast.gguf", quality = "/m/quality.gguf", other = "/elsewhere/quality.gguf";
    struct Case {
        const char* label;
        std::optional<fs::path> fast, quality, single;
        std::uint64_t memory;
        SidecarPlan expected;
    };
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
        EXPECT_EQ(plan, c.expected) << c.label;
    }
    EXPECT_EQ(plan_word(NoSidecar{}), "none");
    EXPECT_EQ(plan_word(SingleSidecar{fast, 2048}), "single");
    EXPECT_EQ(plan_word(DualSidecars{fast, quality}), "dual");
    EXPECT_EQ(chat_url(8082), "http://127.0.0.1:8082/v1/chat/completions");
    EXPECT_EQ(health_url(8081), "http://127.0.0.1:8081/health");
}

// A scratch data folder (from the store fixture) and a scratch resource folder.
class ServerFiles : public q::settings::testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        resources_ = root_ / "resources";
        fs::create_directories(resources_ / "models" / "formatters");
        fs::create_directories(resources_ / "catalog");
        fs::copy_file(fs::path(QUILLOMAT_SOURCE_DIR) / "resources/catalog/models.json", resources_ / "catalog/models.json");
        ::setenv("QUILLOMAT_RESOURCE_DIR", resources_.c_str(), 1);
        ::unsetenv("QUILLOMAT_FORMATTER_MODEL");
        q::settings::load_settings();
    }
    void TearDown() override {
        ::unsetenv("QUILLOMAT_RESOURCE_DIR");
        ::unsetenv("QUILLOMAT_FORMATTER_MODEL");
        StoreTest::TearDown();
    }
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
    touch(data_models() / "a.gguf");
    EXPECT_EQ(resolve_formatter_model_file("a.gguf"), data_models() / "a.gguf");
    EXPECT_FALSE(fs::exists(data_models() / "b.gguf"));
    touch(root_ / "abs.gguf");
    EXPECT_EQ(resolve_formatter_model_file((root_ / "abs.gguf").string()), root_ / "abs.gguf");
}

TEST_F(ServerFiles, SelectedModelComesFromTheVariableOrTheActiveFormatter) {
    touch(data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    touch(data_models() / "mine.gguf");
    EXPECT_EQ(select_formatter_model(), std::nullopt);
    ASSERT_TRUE(q::settings::update_settings([](auto& s) { s.activeFormatter = "gemma-3-1b"; }));
    EXPECT_EQ(select_formatter_model(), data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    ::setenv("QUILLOMAT_FORMATTER_MODEL", " \t ", 1);
    EXPECT_EQ(select_formatter_model(), data_models() / "gemma-3-1b-it-Q4_K_M.gguf");
    ::setenv("QUILLOMAT_FORMATTER_MODEL", " mine.gguf ", 1);
    EXPECT_EQ(select_formatter_model(), data_models() / "mine.gguf");
    ::setenv("QUILLOMAT_FORMATTER_MODEL", "nowhere.gguf", 1);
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
    EXPECT_EQ(formatter_sidecar_plan(), in.memory_bytes >= kDualMemoryBytes ? "dual" : "single");
}

// Only a process that is still the recorded llama-server of this user is stopped; a recycled pid, another
// program or a changed start time is left alone.
TEST_F(ServerFiles, StaleServersAreStoppedOnlyWhenStillOurs) {
    const fs::path fake_server = root_ / "bin" / "llama-server";
    fs::create_directories(fake_server.parent_path());
    fs::copy_file("/bin/sleep", fake_server);
    const fs::path other = root_ / "bin" / "not-a-server";
    fs::copy_file("/bin/sleep", other);

    auto start = [](const fs::path& program) {
        auto pid = q::platform::spawn_process({program.string(), "300"});
        EXPECT_TRUE(pid) << (pid ? "" : pid.error());
        return pid ? *pid : -1;
    };
    auto start_ticks = [](pid_t pid) {
        std::string stat = *q::files::read_all("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        for (int n = 3; n <= 22; ++n) fields >> f;
        return f;
    };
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
    std::ofstream(*pid_file) << stale << " " << start_ticks(stale) << " " << exe << "\n"
                             << reused << " " << std::stoull(start_ticks(reused)) + 1 << " " << exe << "\n"
                             << foreign << " " << start_ticks(foreign) << " " << fs::canonical(other).string() << "\n"
                             << "garbage line\n";

    stop_stale_servers();
    EXPECT_FALSE(alive(stale));
    EXPECT_TRUE(alive(reused));
    EXPECT_TRUE(alive(foreign));
    EXPECT_FALSE(fs::exists(*pid_file));
    for (pid_t pid : {stale, reused, foreign}) q::platform::terminate_and_wait(pid, 100);
}

// The key file lies in a folder only we may enter, is readable by us alone, and is gone once removed.
TEST_F(ServerFiles, TheServerKeyLiesInAPrivateFolderReadableByUsAlone) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& runtime)> prepare;  // nullptr: XDG_RUNTIME_DIR unset
        bool under_runtime;
    };
    const std::vector<Case> cases = {
        {"no runtime folder", nullptr, false},
        {"the runtime folder", [](const fs::path&) {}, true},
        {"our folder there was left open to others",
         [](const fs::path& runtime) {
             fs::create_directories(runtime / "com.quillomat.app");
             fs::permissions(runtime / "com.quillomat.app", fs::perms::all);
         },
         true},
        {"our name there is a link to elsewhere",
         [this](const fs::path& runtime) {
             fs::create_directories(runtime);
             fs::create_directories(root_ / "elsewhere");
             fs::create_directory_symlink(root_ / "elsewhere", runtime / "com.quillomat.app");
         },
         false},
    };
    const std::string key = server_api_key();
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(server_api_key(), key) << "one key per run";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path runtime = root_ / ("run" + std::to_string(n++));
        if (c.prepare) {
            c.prepare(runtime);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        const auto file = write_server_key_file();
        ::unsetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(file);
        const fs::path folder = c.under_runtime ? runtime / "com.quillomat.app" : dir() / "private";
        EXPECT_EQ(file->parent_path(), folder);
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(file->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(q::files::read_all(*file).value_or(""), key + "\n");
        remove_server_key_file();
        EXPECT_FALSE(fs::exists(*file));
    }
}

TEST(WaitServerReady, NothingListeningIsNotReady) {
    // Port 9 (discard) has no listener here; one second of probing gives up.
    EXPECT_FALSE(wait_server_ready(9, 1));
}

}  // namespace
}  // namespace q::formatting
