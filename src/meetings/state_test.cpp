/*
 * Checks the exact JSON of the meeting events, the snapshot that can be asked for between them,
 * and the tray label. Events are sent directly, without a recorder; where a running recording is
 * needed, a current meeting is planted by hand and taken out again at the end.
 */
#include "meetings/state.h"

#include <cmath>
#include <limits>

#include "meetings/test_fixture.h"

namespace q::meetings {
namespace {

using namespace std::chrono_literals;
using testing::MeetingsTest;

class State : public MeetingsTest {};

// Sends the forms in a row and compares them as text, which fixes the order of the keys and the
// digits of the numbers as well.
TEST_F(State, EventsCarryTheirFormsAndWidenedFloats) {
    EXPECT_EQ(json::write_compact(get_meeting_state()), R"({"phase":"idle","meetingId":null,"seconds":0.0})");
    // Floats are sent with their exact value as doubles: 3.01f becomes 3.009999990463257, and a
    // third 0.3333333432674408.
    emit_meeting_state("transcribing", std::string("mtg-1"), 3.01f, 1.0f / 3);
    emit_meeting_state("recording", std::string("mtg-1"), 0.0f, std::nullopt);
    emit_meeting_error(std::string("mtg-1"), "no default input device");
    emit_meeting_state("summarizing", std::string("mtg-1"), 2.4f, 1.0f);
    emit_meeting_done("mtg-1", 2.4f);
    emit_meeting_done("mtg-1", std::numeric_limits<float>::infinity());
    std::vector<std::string> texts;
    for (const auto& e : got_.copy_events()) texts.push_back(json::write_compact(e));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"phase":"transcribing","meetingId":"mtg-1","seconds":3.009999990463257,"progress":0.3333333432674408})",
                         R"({"phase":"recording","meetingId":"mtg-1","seconds":0.0,"progress":null})",
                         R"({"phase":"error","meetingId":"mtg-1","seconds":0.0,"error":"no default input device"})",
                         R"({"phase":"summarizing","meetingId":"mtg-1","seconds":2.4000000953674316,"progress":1.0})",
                         R"({"phase":"done","meetingId":"mtg-1","seconds":2.4000000953674316})",
                         R"({"phase":"done","meetingId":"mtg-1","seconds":null})",
                     }));
    // "done" is sent but never stored: the phase stays what the summary left.
    EXPECT_EQ(json::write_compact(get_meeting_state()),
              R"({"phase":"summarizing","meetingId":"mtg-1","seconds":0.0})");
    // An error without a meeting also clears the stored one, so the snapshot goes from
    // "summarizing" back to idle.
    emit_meeting_error(std::nullopt, "x");
    EXPECT_EQ(json::write_compact(get_meeting_state()), R"({"phase":"idle","meetingId":null,"seconds":0.0})");
}

TEST_F(State, AWarningTravelsInTheStateFormAndLeavesThePhaseToTheWork) {
    emit_meeting_state("transcribing", std::string("mtg-3"), 70.0f, 0.5f);
    emit_meeting_warning("transcribing", "mtg-3", 70.0f, 0.5f, "the other side is missing");
    EXPECT_EQ(json::write_compact(got_.copy_events().back()),
              R"({"phase":"transcribing","meetingId":"mtg-3","seconds":70.0,"progress":0.5,"warning":"the other side is missing"})");
    // The snapshot knows neither the warning nor the 70 seconds: no recording is running, so its
    // seconds are 0.
    EXPECT_EQ(json::write_compact(get_meeting_state()),
              R"({"phase":"transcribing","meetingId":"mtg-3","seconds":0.0})");
}

TEST_F(State, SnapshotSecondsAreTheRecordingsWallClock) {
    {
        std::lock_guard lock(current_meeting_mutex());
        // A start time five seconds in the past gives an elapsed time to check without waiting for
        // it.
        current_meeting_cell() = CurrentMeeting{"mtg-2", meetings() / "mtg-2", std::chrono::steady_clock::now() - 5s,
                                                std::make_shared<std::atomic<bool>>(false), {}};
    }
    emit_meeting_state("recording", std::string("mtg-2"), 1.0f, std::nullopt);
    auto snap = get_meeting_state();
    EXPECT_EQ(snap["phase"], "recording");
    EXPECT_EQ(snap["meetingId"], "mtg-2");
    // The event said 1.0, yet the snapshot must read at least 5, which shows that it uses the
    // clock. The upper bound is wide so that a slow machine does not fail the test.
    EXPECT_GE(snap["seconds"].get<double>(), 5.0);
    EXPECT_LT(snap["seconds"].get<double>(), 60.0);
    take_current_meeting();
    EXPECT_EQ(get_meeting_state()["seconds"].get<double>(), 0.0) << "0 as soon as the record is taken out";
}

TEST(MeetingTrayLabel, MinutesAndTwoDigitSeconds) {
    // Covers cutting off (4503.9 is 75 minutes and 3 seconds), the padded second digit, and
    // negative and NaN input, which both read 0:00.
    const std::vector<std::pair<float, std::string>> cases{
        {0.0f, "0:00"},    {9.4f, "0:09"},       {60.0f, "1:00"},   {3903.0f, "65:03"}, {4503.9f, "75:03"},
        {-3.0f, "0:00"},   {std::nanf(""), "0:00"}, {59.999f, "0:59"},
    };
    for (const auto& [seconds, time] : cases)
        EXPECT_EQ(meeting_tray_label(true, seconds), "Stop meeting recording \u00b7 " + time) << seconds;
    // Too large a value is held at 18446744073709551615 seconds, which is 307445734561825860
    // minutes and 15 seconds.
    EXPECT_EQ(meeting_tray_label(true, 1e30f), "Stop meeting recording \u00b7 307445734561825860:15");
    // The seconds play no part while nothing is recorded.
    EXPECT_EQ(meeting_tray_label(false, 12.0f), "Start meeting recording");
}

}  // namespace
}  // namespace q::meetings
