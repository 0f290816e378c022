/*
 * Runs the meeting store on real files in a scratch folder and checks exact JSON text, error
 * strings and what is left on disk. Cases lay out meeting folders, call a store function, then
 * read the result back. Deletion and recovery also depend on state shared across the process: the
 * current-meeting cell, set under its mutex, and the claims on meeting ids. Cases that set these
 * lift them again with take_current_meeting and release_meeting_work.
 */
#include "meetings/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include "meetings/test_fixture.h"
#include "meetings/wav.h"

namespace q::meetings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MeetingsTest;
using testing::read_file;
using testing::write_file;

class Store : public MeetingsTest {};

// Pins the layout: key order, two-space indent, whole floats with a decimal point, no newline at
// the end. A change to these fails here even if the record still parses.
TEST_F(Store, MetaAndTranscriptAreWrittenByteForByte) {
    const fs::path folder = meetings() / "mtg-1700000000123";
    fs::create_directories(folder);
    // This start time needs more than 32 bits, so a narrowing on the way would show in both the id
    // and startedAt.
    ASSERT_TRUE(write_meeting_meta(folder, new_meeting_meta(1700000000123)));
    EXPECT_EQ(read_file(folder / "meta.json"),
              "{\n"
              "  \"id\": \"mtg-1700000000123\",\n"
              "  \"title\": \"\",\n"
              "  \"startedAt\": 1700000000123,\n"
              "  \"seconds\": 0.0,\n"
              "  \"state\": \"recording\",\n"
              "  \"hasAudio\": true,\n"
              "  \"hasSummary\": false,\n"
              "  \"summaryFailed\": false,\n"
              "  \"capturedSystemAudio\": false\n"
              "}");
    MeetingMeta done = new_meeting_meta(5);
    // 2.4 has no exact float form and would print as 2.4000000953674316 once widened to double, so
    // the expected text requires the short form.
    done.seconds = 2.4f;
    done.state = "done";
    EXPECT_EQ(json::write_compact(meta_to_value(done)),
              R"({"id":"mtg-5","title":"","startedAt":5,"seconds":2.4,"state":"done","hasAudio":true,)"
              R"("hasSummary":false,"summaryFailed":false,"capturedSystemAudio":false})");

    ASSERT_TRUE(write_transcript(folder, {{0.5f, "you", "Hello \"there\""}, {62.0f, "others", "Hi"}}));
    EXPECT_EQ(read_file(folder / "transcript.json"),
              "[\n"
              "  {\n"
              "    \"t\": 0.5,\n"
              "    \"who\": \"you\",\n"
              "    \"text\": \"Hello \\\"there\\\"\"\n"
              "  },\n"
              "  {\n"
              "    \"t\": 62.0,\n"
              "    \"who\": \"others\",\n"
              "    \"text\": \"Hi\"\n"
              "  }\n"
              "]");
    // An empty list over a longer file must leave no tail of the old text behind.
    ASSERT_TRUE(write_transcript(folder, {}));
    EXPECT_EQ(read_file(folder / "transcript.json"), "[]");
}

// A crash in the middle of a rewrite must leave the old record whole: the new text goes to a temporary file
// that replaces meta.json, so a second name for the old file still reads the old record.
TEST_F(Store, MetaIsReplacedThroughARenameNeverTruncatedInPlace) {
    const fs::path folder = meetings() / "mtg-1";
    fs::create_directories(folder);
    ASSERT_TRUE(write_meeting_meta(folder, new_meeting_meta(1)));
    const std::string before = read_file(folder / "meta.json");
    // Both names share one inode here, so a rewrite in place would show through old-name as well;
    // a rename only points meta.json at another inode.
    ASSERT_EQ(::link((folder / "meta.json").c_str(), (folder / "old-name").c_str()), 0);
    MeetingMeta changed = new_meeting_meta(1);
    changed.state = "processing";
    ASSERT_TRUE(write_meeting_meta(folder, changed));
    EXPECT_EQ(read_file(folder / "old-name"), before);
    EXPECT_EQ(read_meeting_meta(folder)->state, "processing");
    EXPECT_FALSE(fs::exists(folder / "meta.json.tmp"));
}

TEST_F(Store, ReadingFillsMissingKeysAndRefusesMalformedRecords) {
    auto only_id = parse_meeting_meta(R"({"id": "mtg-9"})");
    ASSERT_TRUE(only_id);
    // The default record is the yardstick: a lone id leaves hasAudio false and the state "error",
    // not the "recording" that new_meeting_meta sets.
    MeetingMeta expected;
    expected.id = "mtg-9";
    EXPECT_EQ(*only_id, expected);
    EXPECT_EQ(only_id->state, "error");

    // Unknown keys are accepted whatever they nest, then dropped on writing; outer spaces are
    // allowed, and the integer 3 fits the float field.
    auto extra = parse_meeting_meta(R"( {"id": "a", "colour": [1, {"x": null}], "seconds": 3} )");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->seconds, 3.0f);
    EXPECT_EQ(json::write_compact(meta_to_value(*extra)).find("colour"), std::string::npos);

    // Repeated keys, null, wrong types, a negative or fractional start time, trailing text, a
    // top-level array and invalid UTF-8 each refuse the whole record; none falls back to the
    // default value.
    for (const char* bad : {R"({"id": "a", "id": "b"})", R"({"title": null})", R"({"seconds": "3"})",
                            R"({"startedAt": -1})", R"({"startedAt": 1.5})", R"({"hasAudio": 1})", R"({"id": 5})",
                            R"({} x)", R"([])", "{\"id\": \"\xff\"}"}) {
        EXPECT_FALSE(parse_meeting_meta(bad)) << bad;
    }

    auto transcript = parse_transcript(R"([{"t": 1, "who": "you", "text": "a", "x": 2}])");
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->at(0), (TranscriptEntry{1.0f, "you", "a"}));
    // Unlike a key missing from meta.json, a missing "who" fails the whole list. So do a wrong
    // type, a repeated key, a second document and a top-level object.
    for (const char* bad : {R"([{"t": 1, "text": "a"}])", R"([{"t": "1", "who": "you", "text": "a"}])",
                            R"([{"t": 1, "t": 2, "who": "you", "text": "a"}])", R"([] [])", R"({})"}) {
        EXPECT_FALSE(parse_transcript(bad)) << bad;
    }
}

TEST_F(Store, IdsAreCheckedBeforeAnyFileIsTouched) {
    // Dots and separators could lead out of the meetings folder. The accented letter is not ASCII,
    // and the trailing newline shows that the id is checked to its last byte.
    for (const char* bad : {"", "a b", "a.b", "..", "a/b", "a\\b", "caf\xc3\xa9", "mtg-1\n"}) {
        auto checked = check_meeting_id(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error(), "invalid meeting id");
        EXPECT_EQ(get_meeting(bad).error(), "invalid meeting id");
        EXPECT_EQ(delete_meeting(bad).error(), "invalid meeting id");
    }
    auto good = check_meeting_id("Mtg-12_ab");
    ASSERT_TRUE(good);
    // This folder was not created, so the check judges the spelling and builds the path; whether
    // the meeting exists is a separate question.
    EXPECT_EQ(*good, meetings() / "Mtg-12_ab");
}

TEST_F(Store, ListingSkipsWhatIsNotAMeetingAndPutsTheNewestFirst) {
    auto empty = list_meetings();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, json::Value::array());
    EXPECT_TRUE(fs::is_directory(meetings())) << "the first call makes the folder";

    for (std::uint64_t started : {1000u, 3000u, 2000u}) {
        const fs::path folder = meetings() / meeting_id_for(started);
        fs::create_directories(folder);
        ASSERT_TRUE(write_meeting_meta(folder, new_meeting_meta(started)));
    }
    // Without startedAt the time reads as 0, so this one sorts behind the dated meetings, but it
    // is still listed.
    write_file(meetings() / "only-id" / "meta.json", R"({"id": "only-id"})");
    // A record cut off after its comma, a folder without meta.json and a plain file are left out
    // without failing the call.
    write_file(meetings() / "broken" / "meta.json", R"({"id": "broken",)");
    fs::create_directories(meetings() / "empty-folder");
    write_file(meetings() / "plain-file", "x");

    auto listed = list_meetings();
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& m : *listed) ids.push_back(m["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"mtg-3000", "mtg-2000", "mtg-1000", "only-id"}));
}

TEST_F(Store, GetMeetingToleratesMissingOrDamagedTranscriptAndSummary) {
    EXPECT_EQ(get_meeting("mtg-404").error(), "meeting not found");
    const fs::path folder = meetings() / "mtg-7";
    fs::create_directories(folder);
    ASSERT_TRUE(write_meeting_meta(folder, new_meeting_meta(7)));
    auto fresh = get_meeting("mtg-7");
    ASSERT_TRUE(fresh);
    // With neither file written yet, the transcript is an empty list but the summary is null. The
    // expected folder goes through the JSON writer to get the same escaping.
    EXPECT_EQ(json::write_compact(*fresh),
              R"({"meta":{"id":"mtg-7","title":"","startedAt":7,"seconds":0.0,"state":"recording","hasAudio":true,)"
              R"("hasSummary":false,"summaryFailed":false,"capturedSystemAudio":false},"transcript":[],"summary":null,)"
              R"("folder":)" + json::write_compact(json::Value(folder.string())) + "}");

    // The first entry is well formed, but the second lacks "who" and the list is refused as a
    // whole, so not even the first turn comes back.
    write_file(folder / "transcript.json", R"([{"t": 1.5, "who": "you", "text": "a"}, {"t": 2, "text": "b"}])");
    // The byte 0xff never occurs in UTF-8; such a summary reads as null and the call still
    // succeeds.
    write_file(folder / "summary.md", "bad \xff bytes");
    auto damaged = get_meeting("mtg-7");
    ASSERT_TRUE(damaged);
    EXPECT_EQ((*damaged)["transcript"], json::Value::array());
    EXPECT_EQ((*damaged)["summary"], nullptr);

    write_file(folder / "transcript.json", R"([{"t": 1.5, "who": "others", "text": "a"}])");
    write_file(folder / "summary.md", "Summary\n- ok\n");
    auto whole = get_meeting("mtg-7");
    ASSERT_TRUE(whole);
    EXPECT_EQ(json::write_compact((*whole)["transcript"]), R"([{"t":1.5,"who":"others","text":"a"}])");
    EXPECT_EQ((*whole)["summary"], "Summary\n- ok\n");
}

TEST_F(Store, ShowingAFolderOpensOnlyAnExistingMeetingsOwn) {
    // No meta.json is written, so the folder alone decides whether the meeting can be shown.
    fs::create_directories(meetings() / "mtg-8");
    std::vector<std::string> opened;
    auto open = [&](const std::string& path) -> Status {
        opened.push_back(path);
        return {};
    };
    EXPECT_EQ(show_meeting_folder("mtg-8", open), json::Value(nullptr));
    EXPECT_EQ(show_meeting_folder("../mtg-8", open).error(), "invalid meeting id");
    EXPECT_EQ(show_meeting_folder("mtg-9", open).error(), "meeting not found");
    EXPECT_EQ(opened, (std::vector<std::string>{(meetings() / "mtg-8").string()}));
    EXPECT_EQ(show_meeting_folder("mtg-8", [](const std::string&) -> Status { return fail("no file manager"); }).error(),
              "no file manager");
}

TEST_F(Store, DeleteRefusesTheMeetingsStillInUse) {
    for (const char* id : {"mtg-1", "mtg-2", "mtg-3"}) {
        fs::create_directories(meetings() / id);
        // Every record gets the id "mtg-1" from the start time 1. The refusals below still differ,
        // so the id passed to delete_meeting decides, not the one in meta.json.
        ASSERT_TRUE(write_meeting_meta(meetings() / id, new_meeting_meta(1)));
    }
    {
        std::lock_guard lock(current_meeting_mutex());
        current_meeting_cell() = CurrentMeeting{"mtg-1", meetings() / "mtg-1", std::chrono::steady_clock::now(),
                                                std::make_shared<std::atomic<bool>>(false), {}};
    }
    ASSERT_TRUE(claim_meeting_work("mtg-2"));
    EXPECT_EQ(delete_meeting("mtg-1").error(), "This meeting is still being recorded \u2014 stop it first.");
    EXPECT_EQ(delete_meeting("mtg-2").error(), "This meeting is still being processed \u2014 delete it once it is done.");
    EXPECT_TRUE(fs::exists(meetings() / "mtg-1" / "meta.json"));
    EXPECT_TRUE(fs::exists(meetings() / "mtg-2" / "meta.json"));
    release_meeting_work("mtg-2");
    take_current_meeting();

    EXPECT_EQ(delete_meeting("mtg-2"), json::Value(nullptr));
    EXPECT_FALSE(fs::exists(meetings() / "mtg-2"));
    // A repeated delete reports the system's text for a missing file, not the "meeting not found"
    // of get_meeting.
    auto gone = delete_meeting("mtg-2");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "No such file or directory");
}

TEST_F(Store, RecoveryMarksOnlyAnEarlierRunsUnfinishedMeetings) {
    auto lay = [&](const std::string& id, std::uint64_t started, const std::string& state, bool mic) {
        MeetingMeta m = new_meeting_meta(started);
        m.id = id;
        m.state = state;
        fs::create_directories(meetings() / id);
        EXPECT_TRUE(write_meeting_meta(meetings() / id, m));
        // Four bytes are too few for a 44-byte header, so the track can't be measured, yet its
        // presence alone keeps hasAudio true.
        if (mic) write_file(meetings() / id / "mic.wav", "RIFF");
    };
    // One minute before this process started, which makes these an earlier run's meetings.
    const std::uint64_t earlier = process_started_ms() - 60'000;
    lay("was-processing", earlier, "processing", false);
    lay("was-recording", earlier, "recording", true);
    // States are compared exactly: the capital R matches nothing, so the record stays as it is.
    lay("capitalised", earlier, "Recording", true);
    lay("done", earlier, "done", true);
    // One millisecond past the process start is enough to count as this run, without a claim or
    // the current-meeting cell.
    lay("this-run", process_started_ms() + 1, "recording", true);
    // This meeting and the next carry an earlier run's start time, so only the cell and the work
    // claim keep recovery away from them.
    lay("current", earlier, "recording", true);
    lay("being-processed", earlier, "processing", true);
    write_file(meetings() / "garbled" / "meta.json", "{");
    {
        std::lock_guard lock(current_meeting_mutex());
        current_meeting_cell() = CurrentMeeting{"current", meetings() / "current", std::chrono::steady_clock::now(),
                                                std::make_shared<std::atomic<bool>>(false), {}};
    }
    ASSERT_TRUE(claim_meeting_work("being-processed"));
    const auto untouched = read_file(meetings() / "done" / "meta.json");

    // Must run while the cell and the claim are still held; lifting them first would let both
    // meetings become interrupted.
    recover_interrupted_meetings();

    release_meeting_work("being-processed");
    take_current_meeting();
    auto state = [&](const std::string& id) { return read_meeting_meta(meetings() / id)->state; };
    EXPECT_EQ(state("was-processing"), "interrupted");
    EXPECT_FALSE(read_meeting_meta(meetings() / "was-processing")->hasAudio);
    EXPECT_EQ(state("was-recording"), "interrupted");
    EXPECT_TRUE(read_meeting_meta(meetings() / "was-recording")->hasAudio);
    EXPECT_EQ(state("capitalised"), "Recording");
    EXPECT_EQ(read_file(meetings() / "done" / "meta.json"), untouched);
    EXPECT_EQ(state("this-run"), "recording");
    EXPECT_EQ(state("current"), "recording");
    EXPECT_EQ(state("being-processed"), "processing");
    EXPECT_EQ(read_file(meetings() / "garbled" / "meta.json"), "{");
    // Recovery is silent: the records change without a "meeting-state" event going out.
    EXPECT_TRUE(got_.copy_events().empty());
}

// What a killed recorder leaves: a header whose sizes still say 0, then the samples, maybe a byte of the next.
std::string cut_track(std::uint32_t rate, std::size_t samples, bool stray_byte) {
    std::string bytes = wav_header(rate, 0);
    for (std::size_t i = 0; i < samples; ++i) bytes += std::string("\x10\x01", 2);
    if (stray_byte) bytes += '\x7f';
    return bytes;
}

TEST_F(Store, RecoveryMakesCutTracksReadableAndTakesTheRecordFromThem) {
    const std::uint64_t earlier = process_started_ms() - 60'000;
    auto lay = [&](const std::string& id, const std::string& state, float seconds) {
        MeetingMeta m = new_meeting_meta(earlier);
        m.id = id;
        m.state = state;
        m.seconds = seconds;
        fs::create_directories(meetings() / id);
        EXPECT_TRUE(write_meeting_meta(meetings() / id, m));
    };
    // Killed 62.5 s into a recording of both sides; the microphone had delivered a little less.
    lay("both", "recording", 0.0f);
    // 992,000 samples at 16 kHz are 62 s. The stray byte makes the data 1,984,001 bytes long, so
    // one byte has to go.
    write_file(meetings() / "both" / "mic.wav", cut_track(16'000, 16'000 * 62, true));
    // 2,976,000 plus 24,000 samples are 3,000,000, which at 48 kHz last 62.5 s.
    write_file(meetings() / "both" / "sys.wav", cut_track(48'000, 48'000 * 62 + 24'000, false));
    // Only the microphone, and a meeting killed while it was processed (its tracks were closed at the stop).
    lay("mic-only", "recording", 0.0f);
    write_file(meetings() / "mic-only" / "mic.wav", cut_track(16'000, 8'000, false));
    lay("processed", "processing", 30.25f);
    // The sizes already match the 4 data bytes. Two samples last 0.125 ms, so a duration taken
    // from this track instead of the record would be noticed.
    write_file(meetings() / "processed" / "mic.wav", wav_header(16'000, 4) + "abcd");
    // Something that is not our track is left exactly as it is.
    lay("foreign", "recording", 0.0f);
    const std::string foreign = "RIFF\0\0\0\0WAVEfmt \x12\0\0\0" + std::string(40, 'x');
    write_file(meetings() / "foreign" / "mic.wav", foreign);

    recover_interrupted_meetings();

    const MeetingMeta both = read_meeting_meta(meetings() / "both").value();
    EXPECT_EQ(both.state, "interrupted");
    EXPECT_EQ(both.interruptedDuring, "recording");
    EXPECT_FLOAT_EQ(both.seconds, 62.5f) << "the longer track, the one kept to the wall clock";
    EXPECT_TRUE(both.capturedSystemAudio);
    EXPECT_TRUE(both.hasAudio);
    EXPECT_EQ(read_file(meetings() / "both" / "mic.wav"), wav_header(16'000, 16'000 * 62 * 2) +
                                                             cut_track(16'000, 16'000 * 62, false).substr(44))
        << "sizes filled in, the half sample dropped";
    EXPECT_EQ(read_file(meetings() / "both" / "sys.wav").substr(0, 44), wav_header(48'000, (48'000 * 62 + 24'000) * 2));
    auto reader = WavReader::open(meetings() / "both" / "sys.wav");
    ASSERT_TRUE(reader) << reader.error();

    const MeetingMeta mic_only = read_meeting_meta(meetings() / "mic-only").value();
    EXPECT_FLOAT_EQ(mic_only.seconds, 0.5f);
    EXPECT_FALSE(mic_only.capturedSystemAudio);

    const MeetingMeta processed = read_meeting_meta(meetings() / "processed").value();
    EXPECT_EQ(processed.interruptedDuring, "processing");
    EXPECT_FLOAT_EQ(processed.seconds, 30.25f) << "the duration its stop wrote stays";
    EXPECT_EQ(read_file(meetings() / "processed" / "mic.wav"), wav_header(16'000, 4) + "abcd");

    EXPECT_EQ(read_file(meetings() / "foreign" / "mic.wav"), foreign);
    // A track that can't be measured adds nothing to the duration, while hasAudio still follows
    // the file's existence.
    EXPECT_EQ(read_meeting_meta(meetings() / "foreign")->seconds, 0.0f);
    EXPECT_TRUE(read_meeting_meta(meetings() / "foreign")->hasAudio);

    // The new key is written only for interrupted meetings, after the others, and read back.
    const std::string text = read_file(meetings() / "both" / "meta.json");
    EXPECT_TRUE(text.ends_with(",\n  \"capturedSystemAudio\": true,\n  \"interruptedDuring\": \"recording\"\n}")) << text;
    // The nine keys are those of the first test; an empty interruptedDuring is left out, not
    // written as an empty string.
    EXPECT_EQ(meta_to_value(new_meeting_meta(1)).size(), 9u);
}

}  // namespace
}  // namespace q::meetings
