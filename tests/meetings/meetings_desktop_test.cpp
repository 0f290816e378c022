// Meetings end to end under the test desktop: Left Alt+Shift+M held like a person holds it, speech played into
// the fake microphone and other speech into the default output, the tray item counting, and the meeting's
// folder afterwards: transcript, summary from the real llama-server, and no audio left. The generated models
// produce junk words, so the files are checked for their structure, never for their words.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "core/json.h"
#include "support/poll.h"
#include "support/scratch_home.h"
#include "support/sh.h"
#include "support/test_catalog.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
using q::testing::poll_until;
using q::testing::sh;
namespace fs = std::filesystem;
namespace json = q::json;

const std::string kData = QUILLOMAT_TEST_DATA;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Left Alt+Shift+M, each key held down a human moment.
void press_meeting_keys() {
    sh("xdotool keydown Alt_L");
    std::this_thread::sleep_for(40ms);
    sh("xdotool keydown Shift_L");
    std::this_thread::sleep_for(40ms);
    sh("xdotool keydown m");
    std::this_thread::sleep_for(140ms);
    sh("xdotool keyup m");
    std::this_thread::sleep_for(30ms);
    sh("xdotool keyup Shift_L keyup Alt_L");
}

// A home with the generated speech model as the catalog's, llama-server, and the generated writing model served
// as the accurate one, which is active: summaries are asked for.
struct Scratch : q::testing::ScratchHome {
    Scratch() : ScratchHome("meetings") {
        settings(R"("firstRunComplete": true)");
        model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
        fs::create_directories(resources() / "models" / "formatters");
        // The generated speech model passes the check the program makes of a catalog model.
        q::testing::ship_catalog_describing(resources(), kData + "/tiny-whisper.bin");
        fs::create_symlink(QUILLOMAT_LLAMA_SERVER_BIN, resources() / "llama-server");
        fs::create_symlink(kData + "/tiny-llama.gguf",
                           resources() / "models" / "formatters" / "gemma-3-4b-it-Q4_K_M.gguf");
    }
    // The accurate writing model is the active one; `more` adds members.
    void settings(const std::string& more) const {
        ScratchHome::settings(R"({"activeFormatter": "gemma-3-4b", )" + more + "}");
    }
    std::map<std::string, std::string> env() const {
        auto env = ScratchHome::env();
        // llama-server spins one thread per core by default; on a busy shared machine that makes the tiny model
        // take seconds per token. Two threads answer in a fraction of a second.
        env["LLAMA_ARG_THREADS"] = "2";
        return env;
    }
};

// mic.wav and sys.wav of the folder are 16-bit mono PCM with both size fields telling their real length.
void expect_whole_wavs(const fs::path& folder) {
    for (const char* name : {"mic.wav", "sys.wav"}) {
        const std::string bytes = read_file(folder / name);
        ASSERT_GT(bytes.size(), 44u) << name;
        EXPECT_EQ(bytes.substr(0, 4), "RIFF") << name;
        EXPECT_EQ(bytes.substr(20, 4), std::string("\x01\0\x01\0", 4)) << name;
        auto u32 = [&](std::size_t at) {
            return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
                   std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
        };
        EXPECT_EQ(u32(40), bytes.size() - 44) << name;
        EXPECT_EQ(u32(4), bytes.size() - 8) << name;
    }
}

std::vector<json::Value> meeting_events(Child& program) {
    std::vector<json::Value> out;
    const std::string prefix = "probe: event meeting-state ";
    for (const auto& l : program.lines())
        if (l.starts_with(prefix)) out.push_back(json::parse_strict(l.substr(prefix.size())).value());
    return out;
}

bool has_line(Child& program, const std::string& prefix) {
    for (const auto& l : program.lines())
        if (l.starts_with("[quillomat] " + prefix)) return true;
    return false;
}

std::string everything(Child& program) {
    std::string all;
    for (const auto& l : program.lines()) all += l + "\n";
    return all + program.stderr_text();
}

// The tray's menu as the status-notifier host sees it.
class Tray {
  public:
    Tray() : watcher_({"/usr/bin/python3", QUILLOMAT_SNI_WATCHER}, {}) {
        ready_ = watcher_
                     .wait_line([](const std::string& l) { return l.find("\"ready\"") != std::string::npos; },
                                kWorkDeadline)
                     .has_value();
    }
    bool ready() const { return ready_; }
    bool registered() {
        return watcher_
            .wait_line([](const std::string& l) { return l.find("\"registered\"") != std::string::npos; },
                       kWorkDeadline)
            .has_value();
    }
    std::string meeting_label() {
        const std::size_t mark = watcher_.lines().size();
        watcher_.send("layout");
        auto line =
            watcher_.wait_line([](const std::string& l) { return l.find("\"layout\"") != std::string::npos; },
                               kWorkDeadline, mark);
        if (!line) return "";
        auto layout = json::parse_strict(*line).value()["layout"];
        return layout.size() > 3 ? layout[3]["label"].get<std::string>() : "";
    }
    void click(const std::string& label) { watcher_.send("click " + label); }

  private:
    Child watcher_;
    bool ready_ = false;
};

class MeetingsDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    }
    std::unique_ptr<Child> start(const std::string& program) {
        auto child = std::make_unique<Child>(std::vector<std::string>{program}, scratch_.env());
        return child;
    }
    // Dictation ready and the writing model served (its warm-up has run, whatever it answered), so a meeting
    // can be transcribed and summarised.
    bool wait_ready(Child& program) {
        return program.wait_line([](const std::string& l) { return l.starts_with("[quillomat] whisper warmed"); }, 60s)
                   .has_value() &&
               poll_until(120s, [&] {
                   return has_line(program, "compose ") ||
                          program.stderr_text().find("[quillomat] compose ") != std::string::npos;
               }, 100ms);
    }
    // The real program, ready, with a meeting started from the tray and the user's speech recorded into it.
    void record_from_tray(Tray& tray, std::unique_ptr<Child>& program) {
        ASSERT_TRUE(tray.ready());
        program = start(QUILLOMAT_PROGRAM);
        ASSERT_TRUE(tray.registered()) << everything(*program);
        ASSERT_TRUE(wait_ready(*program)) << everything(*program);
        tray.click("Start meeting recording");
        ASSERT_TRUE(poll_until(kWorkDeadline, [&] {
            return has_line(*program, "meeting recording started (mtg-");
        })) << everything(*program);
        sh("paplay -d mic_feed " + kData + "/speech16k.wav");
    }
    // The probe (which prints its events), ready, with a meeting started by the keys.
    void record_by_keys(Tray& tray, std::unique_ptr<Child>& program) {
        ASSERT_TRUE(tray.ready());
        program = start(QUILLOMAT_ROAD_PROBE);
        ASSERT_TRUE(tray.registered()) << everything(*program);
        ASSERT_TRUE(wait_ready(*program)) << everything(*program);
        press_meeting_keys();
        ASSERT_TRUE(poll_until(kWorkDeadline, [&] {
            return has_line(*program, "meeting recording started (mtg-");
        })) << everything(*program);
    }
    // The program started again after a kill: the record of the meeting in `folder` once start-up has marked it
    // interrupted.
    void restart_until_recovered(std::unique_ptr<Child>& program, const fs::path& folder, json::Value& meta) {
        program = start(QUILLOMAT_PROGRAM);
        ASSERT_TRUE(poll_until(60s, [&] {
            auto read = json::parse_strict(read_file(folder / "meta.json"));
            return read && (*read)["state"] == "interrupted";
        })) << everything(*program);
        meta = json::parse_strict(read_file(folder / "meta.json")).value();
    }
    fs::path only_meeting() {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(scratch_.app() / "meetings")) found.push_back(e.path());
        return found.size() == 1 ? found[0] : fs::path();
    }
    Scratch scratch_;
};

TEST_F(MeetingsDesktop, KeyStartsAndStopsAMeetingThatEndsTranscribedAndSummarised) {
    Tray tray;
    std::unique_ptr<Child> program;
    ASSERT_NO_FATAL_FAILURE(record_by_keys(tray, program));
    // The user speaks, then the other side answers, then the user again.
    sh("paplay -d mic_feed " + kData + "/speech16k.wav");
    sh("paplay -d test_sink " + kData + "/speech48k-stereo.wav");
    sh("paplay -d mic_feed " + kData + "/speech16k.wav");
    // The tray item counts the running time.
    const std::regex running("Stop meeting recording \u00b7 0:(0[1-9]|[1-5][0-9])");
    std::string label;
    EXPECT_TRUE(poll_until(kWorkDeadline, [&] {
        return std::regex_match(label = tray.meeting_label(), running);
    })) << label;

    press_meeting_keys();
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] {
        return has_line(*program, "meeting recording stopped (mtg-");
    })) << everything(*program);
    EXPECT_TRUE(poll_until(kWorkDeadline, [&] { return tray.meeting_label() == "Start meeting recording"; }));
    ASSERT_TRUE(poll_until(240s, [&] {
        auto events = meeting_events(*program);
        return !events.empty() && (events.back()["phase"] == "done" || events.back()["phase"] == "error");
    })) << everything(*program);

    // recording (0, then each whole second) -> transcribing with growing progress -> summarizing -> idle -> done
    auto events = meeting_events(*program);
    std::vector<std::string> phases;
    for (const auto& e : events)
        if (phases.empty() || phases.back() != e["phase"]) phases.push_back(e["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"recording", "transcribing", "summarizing", "idle", "done"}))
        << everything(*program);
    EXPECT_EQ(events.front()["seconds"], 0.0);
    double last_progress = -1;
    int transcribing = 0;
    for (const auto& e : events) {
        if (e["phase"] != "transcribing") continue;
        ++transcribing;
        EXPECT_GE(e["progress"].get<double>(), last_progress);
        last_progress = e["progress"].get<double>();
    }
    EXPECT_GE(transcribing, 3) << "the start and one window of each track";
    EXPECT_EQ(last_progress, 1.0);
    EXPECT_EQ(events.back().size(), 3u);

    const fs::path folder = only_meeting();
    ASSERT_FALSE(folder.empty());
    auto meta = json::parse_strict(read_file(folder / "meta.json")).value();
    EXPECT_EQ(meta["state"], "done");
    EXPECT_EQ(meta["capturedSystemAudio"], true);
    EXPECT_EQ(meta["hasSummary"], true) << everything(*program);
    EXPECT_EQ(meta["hasAudio"], false);
    EXPECT_GT(meta["seconds"].get<double>(), 3.0);
    EXPECT_EQ(events.back()["meetingId"], meta["id"]);

    auto transcript = json::parse_strict(read_file(folder / "transcript.json")).value();
    ASSERT_TRUE(transcript.is_array());
    bool you = false, others = false;
    double t = -1;
    for (const auto& entry : transcript) {
        EXPECT_EQ(entry.size(), 3u);
        you = you || entry["who"] == "you";
        others = others || entry["who"] == "others";
        EXPECT_GE(entry["t"].get<double>(), t) << "in time order";
        t = entry["t"].get<double>();
        EXPECT_FALSE(entry["text"].get<std::string>().empty());
    }
    EXPECT_TRUE(you && others) << read_file(folder / "transcript.json");
    EXPECT_FALSE(read_file(folder / "summary.md").empty());
    EXPECT_FALSE(fs::exists(folder / "mic.wav"));
    EXPECT_FALSE(fs::exists(folder / "sys.wav"));
}

TEST_F(MeetingsDesktop, TheProgramStartsFromTheTrayAndKeepsTheAudioWhenAsked) {
    scratch_.settings(R"("firstRunComplete": true, "keepMeetingAudio": true)");
    Tray tray;
    std::unique_ptr<Child> program;
    ASSERT_NO_FATAL_FAILURE(record_from_tray(tray, program));
    press_meeting_keys();
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] {
        return has_line(*program, "meeting recording stopped (mtg-");
    })) << everything(*program);
    const fs::path folder = only_meeting();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(poll_until(240s, [&] {
        auto meta = json::parse_strict(read_file(folder / "meta.json"));
        return meta && (*meta)["state"] != "processing";
    })) << everything(*program);
    auto meta = json::parse_strict(read_file(folder / "meta.json")).value();
    EXPECT_EQ(meta["state"], "done") << everything(*program);
    EXPECT_EQ(meta["hasAudio"], true);
    // Both tracks stay, each a 16-bit mono WAV at its device's rate with its sizes filled in.
    expect_whole_wavs(folder);
    EXPECT_EQ(read_file(folder / "mic.wav").substr(24, 4), std::string("\x80\x3e\0\0", 4)) << "16 kHz microphone";
    EXPECT_EQ(read_file(folder / "sys.wav").substr(24, 4), std::string("\x80\xbb\0\0", 4)) << "48 kHz output";
}

TEST_F(MeetingsDesktop, QuittingDuringAMeetingLeavesWholeTracksAndAnInterruptedMeeting) {
    scratch_.settings(R"("firstRunComplete": true)");
    Tray tray;
    std::unique_ptr<Child> program;
    ASSERT_NO_FATAL_FAILURE(record_from_tray(tray, program));
    // A logout: the program is asked to end while the meeting is being recorded.
    kill(program->pid(), SIGTERM);
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return program->exited(); })) << everything(*program);
    EXPECT_TRUE(has_line(*program, "meeting recording stopped at exit (mtg-")) << everything(*program);

    const fs::path folder = only_meeting();
    ASSERT_FALSE(folder.empty());
    auto meta = json::parse_strict(read_file(folder / "meta.json")).value();
    EXPECT_EQ(meta["state"], "interrupted");
    EXPECT_EQ(meta["hasAudio"], true);
    EXPECT_GT(meta["seconds"].get<double>(), 1.0);
    expect_whole_wavs(folder);
}

// What python3's wave module reads of a track: frames and rate, or its error.
std::string python_wave(const fs::path& track) {
    return sh("python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getnframes(), w.getframerate(), "
              "w.getnchannels(), w.getsampwidth())' '" + track.string() + "' 2>&1");
}

TEST_F(MeetingsDesktop, AMeetingKilledWhileRecordingComesBackPlayableAndTellsWhatItHolds) {
    scratch_.settings(R"("firstRunComplete": true)");
    Tray tray;
    std::unique_ptr<Child> program;
    ASSERT_NO_FATAL_FAILURE(record_from_tray(tray, program));
    sh("paplay -d test_sink " + kData + "/speech48k-stereo.wav");
    // Killed outright some seconds in: nothing of the program gets to close the tracks.
    const std::regex running("Stop meeting recording \u00b7 0:(0[6-9]|[1-5][0-9])");
    std::string label;
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] {
        return std::regex_match(label = tray.meeting_label(), running);
    })) << label;
    const fs::path folder = only_meeting();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(kill(program->pid(), SIGKILL), 0);
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return program->exited(); }));
    for (const char* name : {"mic.wav", "sys.wav"})
        ASSERT_EQ(read_file(folder / name).substr(40, 4), std::string("\0\0\0\0", 4)) << name << " was left unfinalised";

    // The next start finds it.
    json::Value meta;
    ASSERT_NO_FATAL_FAILURE(restart_until_recovered(program, folder, meta));
    EXPECT_EQ(meta["interruptedDuring"], "recording");
    EXPECT_EQ(meta["hasAudio"], true);
    EXPECT_EQ(meta["capturedSystemAudio"], true) << "sys.wav holds the other side";
    const double seconds = meta["seconds"].get<double>();
    EXPECT_GE(seconds, 6.0);
    expect_whole_wavs(folder);

    // Standard readers play both tracks, each about as long as the record says.
    const std::regex format(R"((\d+) (\d+) 1 2\n)");
    for (const auto& [name, rate] : std::vector<std::pair<std::string, int>>{{"mic.wav", 16'000}, {"sys.wav", 48'000}}) {
        const std::string read = python_wave(folder / name);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(read, m, format)) << name << ": " << read;
        EXPECT_EQ(std::stoi(m[2]), rate) << name;
        const double length = std::stod(m[1]) / rate;
        EXPECT_NEAR(length, seconds, 1.0) << name;
        const double by_sox = std::atof(sh("soxi -D '" + (folder / name).string() + "' 2>&1").c_str());
        EXPECT_NEAR(by_sox, length, 0.01) << name;
    }
}

TEST_F(MeetingsDesktop, AMeetingKilledWhileItIsProcessedComesBackWithItsAudioAndSaysSo) {
    Tray tray;
    std::unique_ptr<Child> program;
    ASSERT_NO_FATAL_FAILURE(record_by_keys(tray, program));
    sh("paplay -d mic_feed " + kData + "/speech16k.wav");
    sh("paplay -d test_sink " + kData + "/speech48k-stereo.wav");
    press_meeting_keys();
    // Killed outright once the recording is closed and the work on it has begun.
    ASSERT_TRUE(poll_until(
        kWorkDeadline,
        [&] {
            for (const auto& e : meeting_events(*program))
                if (e["phase"] == "transcribing" || e["phase"] == "summarizing") return true;
            return false;
        },
        5ms))
        << everything(*program);
    ASSERT_EQ(kill(program->pid(), SIGKILL), 0);
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return program->exited(); }));
    const fs::path folder = only_meeting();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(json::parse_strict(read_file(folder / "meta.json")).value()["state"], "processing")
        << "the kill came after the work was done";

    json::Value meta;
    ASSERT_NO_FATAL_FAILURE(restart_until_recovered(program, folder, meta));
    EXPECT_EQ(meta["interruptedDuring"], "processing");
    // Without a finished transcript the audio is all the user has of the meeting: it stays.
    EXPECT_EQ(meta["hasAudio"], true);
    EXPECT_EQ(meta["capturedSystemAudio"], true);
    EXPECT_GT(meta["seconds"].get<double>(), 3.0);
    expect_whole_wavs(folder);
    for (const char* name : {"mic.wav", "sys.wav"})
        EXPECT_TRUE(std::regex_match(python_wave(folder / name), std::regex(R"([1-9]\d* (16000|48000) 1 2\n)")))
            << name << ": " << python_wave(folder / name);
}

}  // namespace
