/*
 * Gives tests a temporary data folder and writes log lines and clip files into it directly,
 * without going through log_dictation. ScratchStore redirects the settings to the folder, captures
 * every log line and undoes both afterwards. The free functions build ids and JSON lines as
 * strings; a test joins them, adding the LFs itself, and hands the result to write_log.
 */
#pragma once
// Tests of the learning subsystem: a scratch data folder with loaded settings, and ways to lay out a log and
// clips in the store's own formats.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "learning/log_lines.h"
#include "settings/store.h"

namespace q::learning::testing {

namespace fs = std::filesystem;

// Keeps every line, info and error alike, for the code paths that must stay silent.
struct AllLines : q::log::Sink {
    // Guards the list, since lines may arrive from other threads while a test reads it.
    std::mutex mu;
    std::vector<std::string> lines;
    void line(bool, std::string_view text) override {
        std::lock_guard lock(mu);
        lines.emplace_back(text);
    }
};

// A derived fixture that overrides SetUp should call this one first, so that the folder and
// settings exist, and call this TearDown last.
class ScratchStore : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/q-learning-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        settings::reset_store_for_tests();
        settings::load_settings();
        forget_reported_log_lines_for_tests();
        // Attached after the settings are loaded, so lines logged by the loading are not captured.
        q::log::set_sink(&logs_);
    }
    void TearDown() override {
        // Detached first, because the sink is a member and must not be called once the fixture is
        // gone.
        q::log::set_sink(nullptr);
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }

    fs::path dir() const { return root_ / "com.quillomat.app" / "learning"; }
    fs::path audio() const { return dir() / "audio"; }

    void personalised(bool on) {
        ASSERT_TRUE(settings::update_settings([&](settings::Settings& s) { s.personalizedFormatter = on; }));
    }

    // Replaces the whole log; a second call does not append.
    void write_log(std::string_view text) {
        fs::create_directories(dir());
        std::ofstream(dir() / "log.jsonl", std::ios::binary) << text;
    }
    // The four bytes only make the file exist. load_wav_samples refuses it as shorter than 12
    // bytes, so it suits tests that look at names and not at audio.
    void touch_clip(const std::string& name) {
        fs::create_directories(audio());
        std::ofstream(audio() / name, std::ios::binary) << "RIFF";
    }
    std::set<std::string> audio_entries() const {
        std::set<std::string> out;
        std::error_code err;
        // A missing folder sets the error code instead of throwing, and the result is an empty
        // set.
        for (const auto& e : fs::directory_iterator(audio(), err)) out.insert(e.path().filename().string());
        return out;
    }

    // Returns a copy taken under the lock, so the caller can walk it while logging continues.
    std::vector<std::string> captured_lines() {
        std::lock_guard lock(logs_.mu);
        return logs_.lines;
    }

    fs::path root_;
    AllLines logs_;
};

// 13-digit ids, `count` of them counting up from `first`.
inline std::vector<std::string> ids(std::uint64_t first, std::size_t count) {
    std::vector<std::string> out;
    // For example, 1700000000100 with a count of 45 ends at 1700000000144.
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::to_string(first + i));
    return out;
}

// The timestamp is given apart from the id, so the two may differ, unlike in lines from
// dictation_line. The formatted text repeats the pasted one, and the audio key names a clip
// whether or not one was made.
inline std::string dictation_json(const std::string& id, std::string_view raw, std::string_view pasted,
                                  std::uint64_t ts) {
    json::Value v = json::Value::object();
    v["kind"] = "dictation";
    v["id"] = id;
    v["ts"] = ts;
    v["app"] = nullptr;
    v["raw"] = std::string(raw);
    v["formatted"] = std::string(pasted);
    v["pasted"] = std::string(pasted);
    v["seconds"] = 1.5;
    v["audio"] = id + ".wav";
    return json::write_compact(v);
}

// A null text becomes JSON null, which keeps a label without text distinct from one with an empty
// string.
inline std::string label_json(const std::string& id, std::string_view verdict, const std::string* text) {
    json::Value v = json::Value::object();
    v["kind"] = "label";
    v["id"] = id;
    v["ts"] = 1800000000000ULL;
    v["verdict"] = std::string(verdict);
    v["text"] = text ? json::Value(*text) : json::Value(nullptr);
    return json::write_compact(v);
}

}  // namespace q::learning::testing
