#include "meetings/recorder.h"

#include <signal.h>
#include <cstring>
#include <sys/resource.h>

#include "meetings/state.h"
#include "meetings/test_fixture.h"

namespace q::meetings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using q::testing::kWorkDeadline;
using q::testing::poll_until;

class Recorder : public testing::MeetingsTest {
  protected:
    void SetUp() override {
        MeetingsTest::SetUp();
        ProcessingServices s;
        s.initial_prompt = [] { return std::nullopt; };
        // Answers any audio with the same one-second segment, so a transcript shows which tracks
        // were recognised and not what was in them. The sample count tells whether recognition ran
        // at all.
        s.transcribe = [this](std::span<const float> samples,
                              const std::optional<std::string>&) -> Result<std::vector<dictation::SpeechSegment>> {
            std::lock_guard lock(mu_);
            recognised_ += samples.size();
            return std::vector<dictation::SpeechSegment>{{0.0f, 1.0f, "words"}};
        };
        s.quality_model_ready = [] { return false; };
        s.summarize = [](std::string_view, const formatting::SummaryProgress&) { return Result<std::string>(""); };
        set_processing_services(s);
    }

    std::vector<fs::path> folders() {
        std::vector<fs::path> out;
        if (fs::exists(meetings()))
            for (const auto& e : fs::directory_iterator(meetings())) out.push_back(e.path());
        return out;
    }
    std::string state_of(const std::string& id) {
        auto m = read_meeting_meta(meetings() / id);
        return m ? m->state : "(unreadable)";
    }
    bool done(const std::string& id) {
        return poll_until(kWorkDeadline, [&] { return state_of(id) == "done" && !any_meeting_work(); });
    }
    std::string started_id() {
        auto id = recording_meeting_id();
        return id.value_or("");
    }

    // Guards recognised_, which the transcribe stub raises from the processing side.
    std::mutex mu_;
    std::size_t recognised_ = 0;
};

TEST_F(Recorder, StartStopAndTheirRefusals) {
    devices();
    EXPECT_EQ(stop_meeting().error(), "No meeting is being recorded.");
    EXPECT_EQ(cancel_meeting().error(), "No meeting is being recorded.");

    auto started = start_meeting();
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["id"];
    EXPECT_EQ(id, "mtg-" + std::to_string((*started)["startedAt"].get<std::uint64_t>()));
    EXPECT_EQ(json::write_compact(*started),
              R"({"id":")" + id + R"(","title":"","startedAt":)" + id.substr(4) +
                  R"(,"seconds":0.0,"state":"recording","hasAudio":true,"hasSummary":false,"summaryFailed":false,)"
                  R"("capturedSystemAudio":false})");
    EXPECT_EQ(state_of(id), "recording");
    EXPECT_TRUE(got_.has_line("I [quillomat] meeting recording started (" + id + ")"));
    EXPECT_EQ(json::write_compact(got_.copy_events().at(0)),
              R"({"phase":"recording","meetingId":")" + id + R"(","seconds":0.0,"progress":null})");

    EXPECT_EQ(start_meeting().error(), "A meeting is already being recorded.");
    EXPECT_EQ(folders().size(), 1u);

    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return host_.playing_streams() == 2; }));
    const std::vector<float> speech(8'000, 0.1f);
    host_.feed_input(speech);
    const std::vector<float> others(9'600, 0.1f);
    host_.feed_monitor(others);
    EXPECT_EQ(stop_meeting(), json::Value(nullptr));
    EXPECT_EQ(stop_meeting().error(), "No meeting is being recorded.");
    EXPECT_FALSE(meeting_is_recording());
    ASSERT_TRUE(done(id)) << state_of(id);
    const MeetingMeta m = *read_meeting_meta(meetings() / id);
    EXPECT_TRUE(m.capturedSystemAudio);
    EXPECT_GT(m.seconds, 0.0f);
    EXPECT_FALSE(m.hasAudio);
    EXPECT_EQ(json::write_compact(transcript_to_value(*read_transcript(meetings() / id))),
              R"([{"t":0.0,"who":"you","text":"words"},{"t":0.0,"who":"others","text":"words"}])");
    bool logged = false;
    for (const auto& l : got_.lines) logged = logged || l.starts_with("I [quillomat] meeting recording stopped (" + id + ", ");
    EXPECT_TRUE(logged);
}

TEST_F(Recorder, QuittingWhileRecordingKeepsWholeFilesAndMarksTheMeetingInterrupted) {
    devices();
    auto started = start_meeting();
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return host_.playing_streams() == 2; }));
    host_.feed_input(std::vector<float>(8'000, 0.1f));
    host_.feed_monitor(std::vector<float>(9'600, 0.1f));
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] {
        return fs::exists(meetings() / id / "mic.wav") && fs::file_size(meetings() / id / "mic.wav") > 44;
    }));

    stop_meeting_at_exit(kWorkDeadline);

    EXPECT_FALSE(meeting_is_recording());
    const MeetingMeta m = *read_meeting_meta(meetings() / id);
    EXPECT_EQ(m.state, "interrupted");
    EXPECT_TRUE(m.hasAudio);
    EXPECT_GT(m.seconds, 0.0f);
    // Both files carry their sizes, so they play and read back whole.
    for (const char* name : {"mic.wav", "sys.wav"}) {
        const std::string bytes = testing::read_file(meetings() / id / name);
        ASSERT_GT(bytes.size(), 44u) << name;
        std::uint32_t riff = 0, data = 0;
        std::memcpy(&riff, bytes.data() + 4, 4);
        std::memcpy(&data, bytes.data() + 40, 4);
        EXPECT_EQ(riff, bytes.size() - 8) << name;
        EXPECT_EQ(data, bytes.size() - 44) << name;
    }
    EXPECT_TRUE(got_.has_line("I [quillomat] meeting recording stopped at exit (" + id + "); its audio is kept"));
    // Nothing is processed on the way out.
    EXPECT_EQ(recognised_, 0u);
    EXPECT_FALSE(any_meeting_work());
    EXPECT_EQ(host_.live_streams(), 0);
    stop_meeting_at_exit(1s);  // nothing recorded: nothing to do
}

// Cancelling is complete when the call returns: the folder is gone, the streams are closed and the
// last event says idle, so nothing is polled for here.
TEST_F(Recorder, CancelThrowsTheMeetingAway) {
    devices();
    auto started = start_meeting();
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    EXPECT_EQ(cancel_meeting(), json::Value(nullptr));
    EXPECT_FALSE(fs::exists(meetings() / id));
    EXPECT_EQ(json::write_compact(got_.copy_events().back()),
              R"({"phase":"idle","meetingId":null,"seconds":0.0,"progress":null})");
    EXPECT_TRUE(got_.has_line("I [quillomat] meeting recording canceled (" + id + ")"));
    EXPECT_EQ(host_.live_streams(), 0);
}

TEST_F(Recorder, ARecorderThatFailsAtOnceLeavesNothingCurrent) {
    // No microphone: the toggle starts a meeting whose recorder fails straight away.
    toggle_meeting();
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return got_.has_phase("error"); }));
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return !meeting_is_recording(); }));
    auto folders_now = folders();
    ASSERT_EQ(folders_now.size(), 1u);
    const std::string id = folders_now[0].filename();
    EXPECT_EQ(state_of(id), "error");
    json::Value error;
    for (const auto& e : got_.copy_events())
        if (e["phase"] == "error") error = e;
    EXPECT_EQ(json::write_compact(error),
              R"({"phase":"error","meetingId":")" + id + R"(","seconds":0.0,"error":"no default input device"})");
    EXPECT_TRUE(got_.has_line("E [quillomat] meeting recording failed: no default input device"));
    EXPECT_EQ(get_meeting_state()["phase"], "idle");

    // The next press starts again (the id is the start time, so wait for a new millisecond).
    std::this_thread::sleep_for(2ms);
    devices();
    toggle_meeting();
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return meeting_is_recording(); }));
    EXPECT_NE(started_id(), id);
}

// A recorder that fails late, when another meeting has become current, must mark its own folder
// and leave the newer meeting alone.
TEST_F(Recorder, AFailingRecorderClearsOnlyItsOwnRecord) {
    {
        std::lock_guard lock(current_meeting_mutex());
        // Plants a newer meeting as the current one without starting a recorder for it.
        current_meeting_cell() = CurrentMeeting{"mtg-newer", meetings() / "mtg-newer", std::chrono::steady_clock::now(),
                                                std::make_shared<std::atomic<bool>>(false), {}};
    }
    fs::create_directories(meetings() / "mtg-older");
    ASSERT_TRUE(write_meeting_meta(meetings() / "mtg-older", new_meeting_meta(1)));
    // Called directly on the test's thread, and with no devices set up it fails, so its effects
    // can be checked as soon as it returns.
    run_meeting_recording("mtg-older", meetings() / "mtg-older", std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(recording_meeting_id(), "mtg-newer");
    EXPECT_EQ(state_of("mtg-older"), "error");
    // Takes the planted meeting out again, since no recorder exists that would ever end it.
    take_current_meeting();
}

TEST_F(Recorder, StopWithAnUnreadableRecordAnswersAnErrorAndGoesIdle) {
    devices();
    auto started = start_meeting();
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    // Removing the record under a running recording makes it unreadable at the moment of the stop.
    fs::remove(meetings() / id / "meta.json");
    auto stopped = stop_meeting();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              "The meeting's record could not be read, so it was not processed; its audio stays in its folder.");
    // Even though the stop answers an error, the recording is over: the phase is idle, no work is
    // left, and a new meeting would not be refused.
    EXPECT_EQ(json::write_compact(get_meeting_state()), R"({"phase":"idle","meetingId":null,"seconds":0.0})");
    EXPECT_FALSE(meeting_is_recording());
    EXPECT_FALSE(any_meeting_work());
    EXPECT_TRUE(fs::exists(meetings() / id / "mic.wav"));
    EXPECT_FALSE(fs::exists(meetings() / id / "transcript.json"));
}

// The cap, a microphone that goes away and a full disk each end the recording the way a stop does: the meeting
// is processed and its duration is what was recorded.
TEST_F(Recorder, ARecordingThatEndsByItselfIsStoppedAndProcessed) {
    devices();
    set_capture_options(CaptureOptions{1.0, 20ms});
    auto capped = start_meeting();
    ASSERT_TRUE(capped);
    const std::string capped_id = (*capped)["id"];
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return host_.playing_streams() == 2; }));
    const std::vector<float> speech(4'800, 0.1f);  // 0.3 s
    host_.feed_input(speech);
    ASSERT_TRUE(done(capped_id)) << state_of(capped_id);
    EXPECT_FALSE(meeting_is_recording());
    EXPECT_FLOAT_EQ(read_meeting_meta(meetings() / capped_id)->seconds, 0.3f);
    EXPECT_TRUE(got_.has_line("E [quillomat] meeting hit the 1s cap; stopping"));
    EXPECT_TRUE(got_.has_phase("transcribing"));

    set_capture_options(CaptureOptions{kMeetingCapSeconds, 20ms});
    std::this_thread::sleep_for(2ms);
    auto unplugged = start_meeting();
    ASSERT_TRUE(unplugged);
    const std::string unplugged_id = (*unplugged)["id"];
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return host_.playing_streams() == 2; }));
    host_.end_input_streams("device unplugged");
    ASSERT_TRUE(done(unplugged_id)) << state_of(unplugged_id);
    EXPECT_FALSE(meeting_is_recording());
}

TEST_F(Recorder, AFullDiskEndsTheRecordingAndKeepsWhatWasWritten) {
    devices(16'000, 1, /*monitor=*/false);
    auto started = start_meeting();
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return host_.playing_streams() == 1; }));
    // Files of this process may not grow past 64 KiB from here on: the next large write fails like a full disk.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<float> speech(16'000 * 5, 0.1f);  // 160 KB of samples
    host_.feed_input(speech);
    const bool finished = done(id);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(finished) << state_of(id);
    bool logged = false;
    for (const auto& l : got_.lines) logged = logged || l.starts_with("E [quillomat] meeting audio could not be written, stopping: ");
    EXPECT_TRUE(logged);
    EXPECT_FALSE(meeting_is_recording());
    std::lock_guard lock(mu_);
    EXPECT_GT(recognised_, 0u) << "what was written is recognised";
}

// The tray and Left Alt+Shift+M call the toggle on the GTK main loop and the key listener: a stop must hand
// the wait for the recorder to another thread and return at once.
TEST_F(Recorder, ToggleReturnsBeforeTheRecorderHasFinished) {
    devices();
    set_capture_options(CaptureOptions{kMeetingCapSeconds, 1500ms});  // the recorder notices a stop this late
    toggle_meeting();
    ASSERT_TRUE(meeting_is_recording());
    const std::string id = started_id();
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return host_.playing_streams() == 2; }));
    toggle_meeting();
    EXPECT_FALSE(meeting_is_recording());
    EXPECT_EQ(state_of(id), "recording") << "the toggle waited for the recorder";
    EXPECT_GT(host_.live_streams(), 0) << "the toggle waited for the recorder";
    ASSERT_TRUE(done(id)) << state_of(id);
}

}  // namespace
}  // namespace q::meetings
