/*
 * Gives each test a private environment, an empty store and its own log sink, all of which are
 * otherwise shared by the whole process. SetUp remembers the old variables before it replaces
 * them, and TearDown detaches the sink, empties the store, restores the variables and removes the
 * folder. The file helpers work on the path that the store derives from XDG_DATA_HOME, so a test
 * can prepare or inspect what a load reads.
 */
#pragma once
// A scratch data folder for store tests: HOME and XDG_DATA_HOME point into it, the store is empty, and log lines
// are captured instead of printed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "settings/store.h"

namespace q::settings::testing {

class CapturedLog : public log::Sink {
public:
    // The lock lets several threads log at once. The view is copied into a string, so it need not
    // outlive the call.
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mu_);
        (is_error ? errors_ : infos_).emplace_back(text);
    }
    // Returns a copy, so the caller can inspect it while logging goes on.
    std::vector<std::string> errors() {
        std::lock_guard lock(mu_);
        return errors_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> errors_, infos_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* v = ::getenv(name);
            // An absent value records that the variable was unset, so TearDown can unset it again
            // instead of leaving it empty.
            saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "q-settings-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds
        // the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        reset_store_for_tests();
        log::set_sink(&log_);
    }

    void TearDown() override {
        // The sink is a member of this fixture, so the logger must let go of it before the fixture
        // is destroyed.
        log::set_sink(nullptr);
        reset_store_for_tests();
        for (const auto& [name, value] : saved_env_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path dir() const { return root_ / "data" / "com.quillomat.app"; }
    std::filesystem::path file() const { return dir() / "settings.json"; }

    void write_file(const std::string& bytes) {
        std::filesystem::create_directories(dir());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string read_file(const std::filesystem::path& path) {
        auto bytes = files::read_all(path);
        EXPECT_TRUE(bytes) << bytes.error();
        return bytes ? *bytes : std::string();
    }

    std::vector<std::filesystem::path> set_aside_files() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        // With an error code, a folder that does not exist yields an empty list instead of an
        // exception.
        for (const auto& e : std::filesystem::directory_iterator(dir(), ec)) {
            if (e.path().filename().string().starts_with("settings.json.corrupt-")) out.push_back(e.path());
        }
        return out;
    }

    std::filesystem::path root_;
    CapturedLog log_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace q::settings::testing
