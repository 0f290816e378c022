#include "meetings/processing.h"

#include <unistd.h>

#include "meetings/state.h"
#include "meetings/test_fixture.h"
#include "meetings/wav.h"
#include "settings/store.h"

namespace q::meetings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dictation::SpeechSegment;
using testing::read_file;
using testing::write_file;

// A silent mono track of `seconds` at `rate`.
void silent_track(const fs::path& path, std::uint32_t rate, double seconds) {
    // A failed ASSERT leaves only this helper, not the test that called it. The sample count is
    // seconds times rate: 70 s at 48,000 gives 3,360,000 zeros.
    auto w = WavWriter::create(path, rate);
    ASSERT_TRUE(w) << w.error();
    std::vector<std::int16_t> zeros(static_cast<std::size_t>(seconds * rate), 0);
    ASSERT_TRUE(w->write(zeros));
    ASSERT_TRUE(w->finalise());
}

// Recognition that answers from a script: per track (told apart by the prompt it is given) and per window.
struct ScriptedRecognition {
    // Guards the script and the counters, because a retry or started processing calls the services
    // from a thread other than the test's.
    std::mutex mu;
    std::map<std::string, std::vector<std::vector<SpeechSegment>>> script;  // track -> windows
    // The next window to answer for each track; a track that is set to fail never advances.
    std::map<std::string, std::size_t> calls;
    std::vector<std::size_t> window_sizes;
    std::string fail_track;
    // Counts requests for a prompt: the first is taken as the microphone and every later one as
    // the system. That works only while the prompt is fetched once per track, before its windows.
    // A second run in the same test therefore gets "sys" even for its microphone.
    int tracks_started = 0;

    // The recognition lambdas keep a pointer to this object, so it must outlive every run that
    // uses them. Copies of the returned services share one script and one set of counters.
    ProcessingServices services(bool quality = false) {
        ProcessingServices s;
        // The microphone's track is read first, then the system's.
        s.initial_prompt = [this] {
            std::lock_guard lock(mu);
            return std::optional<std::string>(tracks_started++ == 0 ? "mic" : "sys");
        };
        s.transcribe = [this](std::span<const float> samples,
                              const std::optional<std::string>& prompt) -> Result<std::vector<SpeechSegment>> {
            std::lock_guard lock(mu);
            const std::string track = prompt.value_or("?");
            // Recorded before the failure check, so a failing window counts too. Sizes from both
            // tracks land in one list, in call order.
            window_sizes.push_back(samples.size());
            if (track == fail_track) return fail("the model gave up");
            const std::size_t i = calls[track]++;
            // Indexing adds an empty list for a track without a script, and windows past the end
            // of a list answer with no segments. Such a track is recognised as silence, not as a
            // failure.
            auto& windows = script[track];
            return i < windows.size() ? windows[i] : std::vector<SpeechSegment>{};
        };
        s.quality_model_ready = [quality] { return quality; };
        // The two progress calls surface as two "summarizing" events. The byte count in the answer
        // lets a test check which text was passed in without storing it.
        s.summarize = [](std::string_view text, const formatting::SummaryProgress& progress) -> Result<std::string> {
            progress(0.5f);
            progress(1.0f);
            return "Summary\n- " + std::to_string(text.size()) + " bytes\n\nAction items\n- None mentioned.";
        };
        return s;
    }
};

// Gives each test the folder of one meeting and a record in memory. SetUp does not write that
// record to disk, so tests of commands that look a meeting up must write it themselves.
class Processing : public testing::MeetingsTest {
  protected:
    void SetUp() override {
        MeetingsTest::SetUp();
        folder_ = meetings() / "mtg-100";
        fs::create_directories(folder_);
        meta_ = new_meeting_meta(100);
        meta_.state = "processing";
    }
    // Reads from disk, because process_meeting takes its record by value and meta_ never shows
    // what a run changed.
    MeetingMeta stored() { return read_meeting_meta(folder_).value(); }
    void process() { process_meeting("mtg-100", folder_, meta_); }

    fs::path folder_;
    MeetingMeta meta_;
    ScriptedRecognition rec_;
};

// Pins the window arithmetic and the rule that decides which of two overlapping windows keeps a
// segment.
TEST_F(Processing, WindowsOverlapByTwoSecondsAndOverlapSegmentsAreDroppedOnce) {
    // 130 s at 16 kHz: windows at 0, 60 and 120 s; the last holds the 2 s carried over and 8 s more.
    silent_track(folder_ / "mic.wav", 16'000, 130.0);
    // In every window after the first, a segment that starts before 2.0 s belongs to the window
    // before it. In the second window 0.5 and 1.99 are therefore dropped, while 2.0 is kept and
    // becomes 60 + 2 = 62 s. The first window has no predecessor, so its 0.5 and 1.99 stay.
    rec_.script["mic"] = {{{0.5f, 1.0f, "a"}, {1.99f, 2.5f, "b"}, {2.0f, 3.0f, "c"}},
                          {{0.5f, 1.0f, "d"}, {1.99f, 2.5f, "e"}, {2.0f, 3.0f, "f"}},
                          {{2.0f, 3.0f, "g"}, {9.0f, 9.5f, "h"}}};
    const ProcessingServices svc = rec_.services();
    int windows = 0;
    auto segments = transcribe_track(folder_ / "mic.wav", "you", svc, [&] { ++windows; });
    ASSERT_TRUE(segments) << segments.error();
    std::vector<std::pair<float, std::string>> got;
    // Only time and text are compared. The floats can be tested for equality because the sums,
    // such as 120 + 9 = 129, are exact.
    for (const auto& s : *segments) got.emplace_back(s.t, s.text);
    EXPECT_EQ(got, (std::vector<std::pair<float, std::string>>{
                       {0.5f, "a"}, {1.99f, "b"}, {2.0f, "c"}, {62.0f, "f"}, {122.0f, "g"}, {129.0f, "h"}}));
    EXPECT_EQ(windows, 3);
    EXPECT_EQ(rec_.window_sizes, (std::vector<std::size_t>{62 * 16'000, 62 * 16'000, 10 * 16'000}));
}

// The first window takes all 62 s and carries its last 2 s over, so a second window of 32,000
// samples still runs and still calls on_window. Progress has to allow for that extra call.
TEST_F(Processing, AWindowEndingExactlyAtTheEndIsFollowedByItsCarryAlone) {
    // 62 s at 48 kHz, resampled to 16 kHz for recognition.
    silent_track(folder_ / "mic.wav", 48'000, 62.0);
    const ProcessingServices svc = rec_.services();
    int windows = 0;
    ASSERT_TRUE(transcribe_track(folder_ / "mic.wav", "you", svc, [&] { ++windows; }));
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(rec_.window_sizes, (std::vector<std::size_t>{62 * 16'000, 2 * 16'000}));
    // A short recording is one window from the whole file, its early segments kept.
    silent_track(folder_ / "short.wav", 16'000, 3.0);
    // The sizes pile up across calls, so they are cleared before the second file. The prompt count
    // is not, so this track is answered as "sys", which does not matter when only sizes are
    // checked.
    rec_.window_sizes.clear();
    ASSERT_TRUE(transcribe_track(folder_ / "short.wav", "you", svc, [&] { ++windows; }));
    EXPECT_EQ(rec_.window_sizes, std::vector<std::size_t>{3 * 16'000});
}

// At 1.0 s both speakers start together and "you" comes first. The others' segments at 7 and 8 s
// have nobody between them, so they become one turn "c d" that keeps the earlier time, 7.
TEST_F(Processing, TurnsAreSortedMicrophoneFirstAndMergedPerSpeaker) {
    auto merged = merge_turns({{"you", 1.0f, "a"}, {"you", 5.0f, "b"}, {"you", 9.0f, "e"}},
                              {{"others", 1.0f, "x"}, {"others", 7.0f, "c"}, {"others", 8.0f, "d"}});
    EXPECT_EQ(merged, (std::vector<TranscriptEntry>{{1.0f, "you", "a"},
                                                   {1.0f, "others", "x"},
                                                   {5.0f, "you", "b"},
                                                   {7.0f, "others", "c d"},
                                                   {9.0f, "you", "e"}}));
    std::vector<TaggedSegment> twenty;
    // Starts lie 100 s apart, up to 1,900 s, and still give a single turn: neither a long pause
    // nor the number of segments splits one speaker's text.
    for (int i = 0; i < 20; ++i) twenty.push_back({"you", static_cast<float>(i * 100), "w"});
    auto one = merge_turns(twenty, {});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].t, 0.0f);
    EXPECT_EQ(one[0].text, "w w w w w w w w w w w w w w w w w w w w");
    EXPECT_EQ(join_speaker_lines(merged), "You: a\nOthers: x\nYou: b\nOthers: c d\nYou: e");
}

// Each 70 s track takes two windows, 0 to 62 s and 60 to 70 s, so four windows move the progress
// by 0.25 each. The second microphone window starts at 60 s, which puts its segment at 3 s at 63
// s.
TEST_F(Processing, ATwoTrackMeetingBecomesTranscriptSummaryAndDoneWithoutItsAudio) {
    silent_track(folder_ / "mic.wav", 16'000, 70.0);
    silent_track(folder_ / "sys.wav", 48'000, 70.0);
    meta_.seconds = 70.0f;
    meta_.capturedSystemAudio = true;
    rec_.script["mic"] = {{{1.0f, 2.0f, "hello there"}}, {{3.0f, 4.0f, "see you then"}}};
    rec_.script["sys"] = {{{1.5f, 2.0f, "hi"}, {30.0f, 31.0f, "teh plan"}}, {}};
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        // "there hi" occurs only across the border between "hello there" and the others' "hi", so
        // it must not match: corrections apply inside one turn. "teh" lies within a turn and is
        // replaced.
        s.correctionMap = {{"there hi", "THERE-HI", true}, {"teh", "the", true}};
    }));
    set_processing_services(rec_.services(/*quality=*/true));
    process();

    EXPECT_EQ(read_file(folder_ / "transcript.json"),
              "[\n  {\n    \"t\": 1.0,\n    \"who\": \"you\",\n    \"text\": \"hello there\"\n  },\n"
              "  {\n    \"t\": 1.5,\n    \"who\": \"others\",\n    \"text\": \"hi the plan\"\n  },\n"
              "  {\n    \"t\": 63.0,\n    \"who\": \"you\",\n    \"text\": \"see you then\"\n  }\n]");
    // The 54 bytes are the speaker lines after correction: 16 + 19 + 17 characters and two line
    // breaks.
    EXPECT_EQ(read_file(folder_ / "summary.md"), "Summary\n- 54 bytes\n\nAction items\n- None mentioned.");
    const MeetingMeta m = stored();
    EXPECT_EQ(m.state, "done");
    EXPECT_TRUE(m.hasSummary);
    EXPECT_FALSE(m.summaryFailed);
    EXPECT_FALSE(m.hasAudio);
    EXPECT_FALSE(fs::exists(folder_ / "mic.wav"));
    EXPECT_FALSE(fs::exists(folder_ / "sys.wav"));

    std::vector<std::string> texts;
    // Comparing the written text fixes the order of the keys and the number format as well as the
    // values. "idle" comes before "done", and the first "summarizing" event has null progress
    // because nothing has been reported yet.
    for (const auto& e : got_.copy_events()) texts.push_back(json::write_compact(e));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"phase":"transcribing","meetingId":"mtg-100","seconds":70.0,"progress":0.0})",
                         R"({"phase":"transcribing","meetingId":"mtg-100","seconds":70.0,"progress":0.25})",
                         R"({"phase":"transcribing","meetingId":"mtg-100","seconds":70.0,"progress":0.5})",
                         R"({"phase":"transcribing","meetingId":"mtg-100","seconds":70.0,"progress":0.75})",
                         R"({"phase":"transcribing","meetingId":"mtg-100","seconds":70.0,"progress":1.0})",
                         R"({"phase":"summarizing","meetingId":"mtg-100","seconds":70.0,"progress":null})",
                         R"({"phase":"summarizing","meetingId":"mtg-100","seconds":70.0,"progress":0.5})",
                         R"({"phase":"summarizing","meetingId":"mtg-100","seconds":70.0,"progress":1.0})",
                         R"({"phase":"idle","meetingId":null,"seconds":0.0,"progress":null})",
                         R"({"phase":"done","meetingId":"mtg-100","seconds":70.0})",
                     }));
}

// An empty transcript is a valid result, so the run ends in "done". The summary is skipped
// although the model is ready, and skipping it does not count as a failed summary.
TEST_F(Processing, ASilentMeetingIsDoneWithAnEmptyTranscriptAndNoSummary) {
    silent_track(folder_ / "mic.wav", 16'000, 1.0);
    set_processing_services(rec_.services(/*quality=*/true));
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) { s.keepMeetingAudio = true; }));
    process();
    EXPECT_EQ(read_file(folder_ / "transcript.json"), "[]");
    EXPECT_FALSE(fs::exists(folder_ / "summary.md"));
    EXPECT_EQ(got_.phases(), (std::vector<std::string>{"transcribing", "transcribing", "idle", "done"}));
    const MeetingMeta m = stored();
    EXPECT_EQ(m.state, "done");
    EXPECT_FALSE(m.hasSummary || m.summaryFailed);
    EXPECT_TRUE(m.hasAudio) << "kept by the preference";
    EXPECT_TRUE(fs::exists(folder_ / "mic.wav"));
    EXPECT_EQ(got_.copy_events()[1]["progress"], 1.0) << "a meeting of 0 s still expects one window";
}

// Losing the system track costs only a warning, since the microphone's side is still worth saving.
// The audio stays although the user did not ask to keep it, as the transcript lacks one side.
TEST_F(Processing, AFailedSystemTrackKeepsTheAudioAndSaysSo) {
    silent_track(folder_ / "mic.wav", 16'000, 5.0);
    write_file(folder_ / "sys.wav", "not a wav file at all, longer than a header would be.......");
    meta_.capturedSystemAudio = true;
    rec_.script["mic"] = {{{0.0f, 1.0f, "mine"}}};
    set_processing_services(rec_.services());
    process();
    EXPECT_EQ(json::write_compact(read_meeting_meta(folder_) ? transcript_to_value(*read_transcript(folder_)) : json::Value()),
              R"([{"t":0.0,"who":"you","text":"mine"}])");
    const MeetingMeta m = stored();
    EXPECT_EQ(m.state, "done");
    EXPECT_TRUE(m.hasAudio);
    EXPECT_TRUE(fs::exists(folder_ / "mic.wav"));
    EXPECT_TRUE(fs::exists(folder_ / "sys.wav"));
    // The user hears of it, and whoever asks meanwhile still learns that the meeting is being transcribed.
    const auto events = got_.copy_events();
    const auto warned = std::find_if(events.begin(), events.end(), [](const json::Value& e) { return e.contains("warning"); });
    // Must be an ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(warned, events.end());
    EXPECT_EQ((*warned)["phase"], "transcribing");
    EXPECT_EQ((*warned)["meetingId"], "mtg-100");
    EXPECT_EQ((*warned)["progress"], 0.5) << "one of the two windows done";
    EXPECT_TRUE((*warned)["warning"].get<std::string>().starts_with("Only your side was transcribed: "));
    // stored_phases runs parallel to the events, so the warning's position also finds the phase
    // that was stored when it arrived.
    EXPECT_EQ(got_.stored_phases[static_cast<std::size_t>(warned - events.begin())], "transcribing");
    EXPECT_FALSE(got_.has_phase("error"));
    EXPECT_EQ(got_.phases().back(), "done");
}

// Without the microphone there is no transcript to save, so this failure ends the run, unlike one
// of the system track. The recogniser's own message reaches the user behind a fixed prefix.
TEST_F(Processing, AFailedMicrophoneTrackEndsTheRunInError) {
    silent_track(folder_ / "mic.wav", 16'000, 5.0);
    rec_.fail_track = "mic";
    set_processing_services(rec_.services());
    process();
    EXPECT_EQ(stored().state, "error");
    EXPECT_TRUE(stored().hasAudio);
    EXPECT_FALSE(fs::exists(folder_ / "transcript.json"));
    auto events = got_.copy_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(json::write_compact(events.back()),
              R"({"phase":"error","meetingId":"mtg-100","seconds":0.0,"error":"transcription failed: the model gave up"})");
    EXPECT_FALSE(got_.has_phase("done"));
}

TEST_F(Processing, SummaryAndRecordWriteFailuresAreReported) {
    silent_track(folder_ / "mic.wav", 16'000, 5.0);
    rec_.script["mic"] = {{{0.0f, 1.0f, "words"}}};
    set_processing_services(rec_.services(/*quality=*/true));
    // A directory that is not empty cannot be replaced by a file, so the write fails even for a
    // user with full rights.
    fs::create_directories(folder_ / "summary.md" / "in-the-way");  // summary.md cannot be replaced
    process();
    MeetingMeta m = stored();
    EXPECT_EQ(m.state, "done");
    EXPECT_TRUE(m.summaryFailed);
    EXPECT_FALSE(m.hasSummary);
    bool logged = false;
    for (const auto& l : got_.lines) logged = logged || l.starts_with("E [quillomat] meeting summary could not be saved: ");
    EXPECT_TRUE(logged);

    // The final record cannot be written: an error, never "done".
    fs::remove_all(folder_ / "summary.md");
    // Written again so that the second run has audio whatever the first left behind. This run's
    // prompt is "sys", which has no script, so the transcript is empty and no summary gets in the
    // way of the error under test.
    silent_track(folder_ / "mic.wav", 16'000, 5.0);
    // The first run ended in "done", which would defeat the last check here.
    got_.clear_events();
    // Blocks the temporary file that the record is written through, so meta.json itself stays as
    // it was.
    fs::create_directories(folder_ / "meta.json.tmp" / "in-the-way");
    process();
    auto events = got_.copy_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "error");
    EXPECT_TRUE(events.back()["error"].get<std::string>().starts_with("saving the meeting failed: "));
    EXPECT_FALSE(got_.has_phase("done"));
}

TEST_F(Processing, RetryAnswersAtOnceAndRewritesOnlyTheSummary) {
    ASSERT_TRUE(write_meeting_meta(folder_, meta_));
    set_processing_services(rec_.services(/*quality=*/false));
    const std::string none = "This meeting has no transcript to summarize.";
    EXPECT_EQ(retry_meeting_summary("mtg-100").error(), none);
    write_file(folder_ / "transcript.json", "[{");
    EXPECT_EQ(retry_meeting_summary("mtg-100").error(), none);
    write_file(folder_ / "transcript.json", "[]");
    EXPECT_EQ(retry_meeting_summary("mtg-100").error(), none);
    EXPECT_EQ(retry_meeting_summary("bad id").error(), "invalid meeting id");
    EXPECT_EQ(retry_meeting_summary("mtg-404").error(), "meeting not found");
    ASSERT_TRUE(write_transcript(folder_, {{0.0f, "you", "a"}, {1.0f, "them", "b"}}));
    EXPECT_EQ(retry_meeting_summary("mtg-100").error(),
              "Meeting summaries need the accurate writing model (Gemma 4B) \u2014 install it from Models, then "
              "restart the app.");

    // A failed retry keeps the earlier summary.
    write_file(folder_ / "summary.md", "earlier");
    meta_.hasSummary = true;
    ASSERT_TRUE(write_meeting_meta(folder_, meta_));
    ProcessingServices failing = rec_.services(true);
    std::string seen_text;
    failing.summarize = [&](std::string_view text, const formatting::SummaryProgress&) -> Result<std::string> {
        seen_text = text;
        return fail("server unreachable");
    };
    set_processing_services(failing);
    EXPECT_EQ(retry_meeting_summary("mtg-100"), json::Value(nullptr));
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] { return got_.has_phase("done"); }));
    EXPECT_EQ(seen_text, "You: a\nOthers: b");
    EXPECT_EQ(read_file(folder_ / "summary.md"), "earlier");
    EXPECT_TRUE(stored().hasSummary);
    EXPECT_TRUE(stored().summaryFailed);
    EXPECT_EQ(stored().state, "processing") << "the retry never changes the state";
    EXPECT_TRUE(got_.has_line("E [quillomat] meeting summary retry failed: server unreachable"));
    // The page learns why, for this meeting, before the run's end.
    const auto retry_events = got_.copy_events();
    std::vector<std::string> warnings;
    for (const auto& e : retry_events)
        if (e.contains("warning")) warnings.push_back(json::write_compact(e));
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            R"({"phase":"summarizing","meetingId":"mtg-100","seconds":0.0,"progress":null,"warning":"The summary couldn't be written: server unreachable"})"}));

    got_.clear_events();
    set_processing_services(rec_.services(true));
    EXPECT_EQ(retry_meeting_summary("mtg-100"), json::Value(nullptr));
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] { return got_.has_phase("done"); }));
    EXPECT_EQ(got_.phases(), (std::vector<std::string>{"summarizing", "summarizing", "summarizing", "idle", "done"}));
    EXPECT_TRUE(stored().hasSummary);
    EXPECT_FALSE(stored().summaryFailed);
    EXPECT_NE(read_file(folder_ / "summary.md"), "earlier");
}

// Processing and a retry of one meeting would both write summary.md and meta.json whole; one waits for none
// of the other, so the second is refused, and so is deleting the folder under them.
TEST_F(Processing, RetryAndDeleteAreRefusedWhileTheMeetingIsBeingProcessed) {
    silent_track(folder_ / "mic.wav", 16'000, 2.0);
    rec_.script["mic"] = {{{0.0f, 1.0f, "words"}}};
    ASSERT_TRUE(write_transcript(folder_, {{0.0f, "you", "older"}}));
    ASSERT_TRUE(write_meeting_meta(folder_, meta_));
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool open = false, waiting = false;
    ProcessingServices held = rec_.services(true);
    held.summarize = [&](std::string_view, const formatting::SummaryProgress&) -> Result<std::string> {
        std::unique_lock lock(gate_mu);
        waiting = true;
        gate_cv.notify_all();
        gate_cv.wait(lock, [&] { return open; });
        return std::string("from processing");
    };
    set_processing_services(held);
    start_meeting_processing("mtg-100", folder_, meta_);
    {
        std::unique_lock lock(gate_mu);
        ASSERT_TRUE(gate_cv.wait_for(lock, q::testing::kWorkDeadline, [&] { return waiting; }));
    }
    EXPECT_EQ(retry_meeting_summary("mtg-100").error(),
              "This meeting is still being processed \u2014 try again once it is done.");
    EXPECT_EQ(delete_meeting("mtg-100").error(),
              "This meeting is still being processed \u2014 delete it once it is done.");
    {
        std::lock_guard lock(gate_mu);
        open = true;
    }
    gate_cv.notify_all();
    ASSERT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [] { return !any_meeting_work(); }));
    EXPECT_EQ(read_file(folder_ / "summary.md"), "from processing");
    EXPECT_EQ(delete_meeting("mtg-100"), json::Value(nullptr));
}

}  // namespace
}  // namespace q::meetings
