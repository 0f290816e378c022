#include "platform/keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/text.h"
#include "platform/foreground.h"

namespace q::platform {
namespace {

using keys::Key;
using keys::KeyEvent;
using namespace std::chrono_literals;

// As the listener does it: mark, hand over, then settle.
bool listener_sees(std::uint32_t code, bool press) {
    const bool ours = keys::is_expected_synthetic(code, press);
    if (ours) keys::synthetic_handled();
    return ours;
}

constexpr std::uint32_t kCtrl = 37, kV = 55, kShift = 50;

class SyntheticEcho : public ::testing::Test {
  protected:
    void SetUp() override { keys::set_listening(true); }
    void TearDown() override { keys::set_listening(false); }
};

TEST_F(SyntheticEcho, EachAnnouncedEventIsMarkedOnceByItsCodeAndDirection) {
    keys::expect_synthetic(kCtrl, true);
    keys::expect_synthetic(kV, true);
    EXPECT_FALSE(listener_sees(kCtrl, false));  // a release is not the announced press
    EXPECT_FALSE(listener_sees(kShift, true));  // nor is another key
    EXPECT_TRUE(listener_sees(kCtrl, true));
    EXPECT_EQ(keys::pending_synthetic(), 1u);
    EXPECT_TRUE(listener_sees(kV, true));
    EXPECT_FALSE(listener_sees(kV, true));  // announced once, marked once
    EXPECT_TRUE(keys::wait_synthetic_seen(0ms));
}

// However long the listener is held up, the injector giving up its wait forgets nothing: the echoes that come
// late are still ours.
TEST_F(SyntheticEcho, ALateListenerStillKnowsOurEchoes) {
    keys::expect_synthetic(kCtrl, true);
    keys::expect_synthetic(kV, true);
    EXPECT_FALSE(keys::wait_synthetic_seen(10ms));
    EXPECT_EQ(keys::pending_synthetic(), 2u);
    EXPECT_TRUE(listener_sees(kCtrl, true));
    EXPECT_TRUE(listener_sees(kV, true));
    EXPECT_TRUE(keys::wait_synthetic_seen(0ms));
}

// The server makes no event for a press of a key its device holds already, so an announced press may never
// echo. It holds up none of the others, and is forgotten once the listener has read the mark sent behind it,
// not before: an echo that only comes later would otherwise count as the user's.
TEST_F(SyntheticEcho, AnEchoThatNeverComesIsForgottenAtTheMarkBehindIt) {
    const std::uint64_t first = keys::expect_synthetic(kCtrl, true);
    keys::expect_synthetic(kV, true);
    const std::uint64_t last = keys::expect_synthetic(kV, false);
    EXPECT_EQ(keys::last_announced(), last);
    EXPECT_TRUE(listener_sees(kV, true));
    EXPECT_TRUE(listener_sees(kV, false));
    EXPECT_EQ(keys::pending_synthetic(), 1u);
    // A mark behind the first announcement alone leaves the later ones waiting.
    const std::uint64_t after = keys::expect_synthetic(kShift, true);
    keys::passed_synthetic(first);
    EXPECT_EQ(keys::pending_synthetic(), 1u);
    EXPECT_FALSE(listener_sees(kCtrl, true));
    EXPECT_FALSE(keys::wait_synthetic_seen(10ms));
    keys::passed_synthetic(after);
    EXPECT_EQ(keys::pending_synthetic(), 0u);
    EXPECT_TRUE(keys::wait_synthetic_seen(0ms));
}

TEST_F(SyntheticEcho, WaiterWakesWhenTheListenerHasHandledTheLastOne) {
    keys::expect_synthetic(kCtrl, false);
    std::thread listener([] {
        std::this_thread::sleep_for(20ms);
        listener_sees(kCtrl, false);
    });
    EXPECT_TRUE(keys::wait_synthetic_seen(60s));
    listener.join();
}

TEST_F(SyntheticEcho, WithoutAListenerNothingIsWaitedForOrKept) {
    keys::expect_synthetic(kV, false);
    keys::set_listening(false);
    EXPECT_TRUE(keys::wait_synthetic_seen(60s));
    EXPECT_EQ(keys::pending_synthetic(), 0u);
    EXPECT_FALSE(listener_sees(kV, false));
}

TEST(EventTimes, MeasuredAcrossTheClocksWrap) {
    EXPECT_EQ(keys::between(1000, 1250), 250ms);
    EXPECT_EQ(keys::between(0xFFFFFF00u, 0x00000040u), 320ms);
    EXPECT_EQ(keys::between(7, 7), 0ms);
}

TEST(SameKey, OtherKeysCompareByCode) {
    EXPECT_TRUE(keys::same_key({true, Key::other, 5, false}, {false, Key::other, 5, false}));
    EXPECT_FALSE(keys::same_key({true, Key::other, 5, false}, {true, Key::other, 6, false}));
    EXPECT_TRUE(keys::same_key({true, Key::v, 1, false}, {true, Key::v, 2, false}));
}

TEST(CutTitle, AtMost511Utf16UnitsNeverSplittingACharacter) {
    struct Case {
        std::string in;
        std::size_t chars;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const Case cases[] = {
        {std::string(511, 'a'), 511},
        {std::string(600, 'a'), 511},
        {std::string(510, 'a') + emoji, 510},  // the pair would make 512
        {std::string(509, 'a') + emoji + "b", 510},
        {"", 0},
    };
    for (const Case& c : cases) {
        const std::string out = foreground::cut_title(c.in);
        EXPECT_EQ(text::length(out), c.chars) << c.in.size();
    }
    EXPECT_EQ(foreground::cut_title("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace q::platform
