#pragma once
// Meetings tests: a scratch data folder with loaded settings, the "meeting-state" events and the log lines
// collected, a scripted audio host, and stand-ins for recognition and the summary.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/json.h"
#include "core/log.h"
#include "meetings/current.h"
#include "meetings/processing.h"
#include "meetings/recorder.h"
#include "meetings/state.h"
#include "meetings/store.h"
#include "platform/fake/audio.h"
#include "settings/store.h"
#include "support/poll.h"

namespace q::meetings::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Receives events and log lines, possibly from several threads, so mu guards the three vectors.
// Entry i of stored_phases belongs to entry i of events.
struct Collected : events::Sink, log::Sink {
    std::mutex mu;
    std::vector<json::Value> events;         // "meeting-state" payloads
    std::vector<std::string> stored_phases;  // what get_meeting_state read as each event went out
    std::vector<std::string> lines;          // log lines, "E " or "I " before the text
    void emit(std::string_view name, const json::Value& payload) override {
        if (name != "meeting-state") return;
        // Read before mu is taken, so the call into the state code runs without this lock.
        const std::string stored = get_meeting_state()["phase"].get<std::string>();
        std::lock_guard lock(mu);
        events.push_back(payload);
        stored_phases.push_back(stored);
    }
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mu);
        lines.push_back((is_error ? "E " : "I ") + std::string(text));
    }
    void clear_events() {
        std::lock_guard lock(mu);
        events.clear();
        stored_phases.clear();
    }
    std::vector<json::Value> copy_events() {
        std::lock_guard lock(mu);
        return events;
    }
    // Takes no lock itself: copy_events does, and locking the non-recursive mu here as well would
    // deadlock.
    std::vector<std::string> phases() {
        std::vector<std::string> out;
        for (const auto& e : copy_events()) out.push_back(e["phase"].get<std::string>());
        return out;
    }
    bool has_line(const std::string& line) {
        std::lock_guard lock(mu);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool has_phase(const std::string& phase) {
        auto p = phases();
        return std::find(p.begin(), p.end(), phase) != p.end();
    }
};

// A missing file reads as an empty string, so an absent file and an empty one look alike.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class MeetingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/q-meetings-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        settings::reset_store_for_tests();
        settings::load_settings();
        events::set_sink(&got_);
        log::set_sink(&got_);
        platform::audio::set_host(&host_);
        set_capture_options(CaptureOptions{kMeetingCapSeconds, 20ms});
    }
    void TearDown() override {
        // Nothing of a test may outlive it.
        if (auto rec = take_current_meeting()) {
            rec->stop->store(true);
            if (rec->recorder.joinable()) rec->recorder.join();
        }
        q::testing::poll_until(q::testing::kWorkDeadline, [] { return !any_meeting_work(); });
        set_processing_services(std::nullopt);
        set_capture_options(CaptureOptions{});
        platform::audio::set_host(nullptr);
        events::set_sink(nullptr);
        log::set_sink(nullptr);
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }

    fs::path meetings() const { return root_ / "com.quillomat.app" / "meetings"; }

    // A microphone (and, when asked, an output to capture) of the given format.
    void devices(std::uint32_t mic_rate = 16'000, std::uint16_t mic_channels = 1, bool monitor = true) {
        platform::audio::FakeHost::Script s;
        s.device = platform::audio::StreamConfig{mic_channels, mic_rate, platform::audio::SampleFormat::F32};
        if (monitor) s.monitor = platform::audio::StreamConfig{2, 48'000, platform::audio::SampleFormat::F32};
        host_.set_script(s);
    }

    fs::path root_;
    // The sinks hold plain pointers to this member, so TearDown has to clear them before the test
    // object goes away.
    Collected got_;
    platform::audio::FakeHost host_;
};

}  // namespace q::meetings::testing
