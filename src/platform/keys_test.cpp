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
bool listener_sees(KeyEvent e) {
    e.synthetic = keys::is_expected_synthetic(e);
    if (e.synthetic) keys::synthetic_handled();
    return e.synthetic;
}

TEST(SyntheticEcho, EachAnnouncedEventIsMarkedOnce) {
    keys::expect_synthetic(Key::left_ctrl, true);
    keys::expect_synthetic(Key::v, true);
    EXPECT_FALSE(listener_sees({false, Key::left_ctrl, 0, false}));  // a release is not the announced press
    EXPECT_TRUE(listener_sees({true, Key::left_ctrl, 0, false}));
    EXPECT_EQ(keys::pending_synthetic(), 1u);
    EXPECT_TRUE(listener_sees({true, Key::v, 0, false}));
    EXPECT_FALSE(listener_sees({true, Key::v, 0, false}));  // announced once, marked once
    EXPECT_TRUE(keys::wait_synthetic_seen(0ms));
}

// The server drops a press of a key its device holds already, so an announced press may never echo; the
// events announced after it are still recognised, and the one left over is forgotten when the injector stops
// waiting.
TEST(SyntheticEcho, AnEchoThatNeverComesHoldsUpNoOther) {
    keys::expect_synthetic(Key::left_ctrl, true);
    keys::expect_synthetic(Key::v, true);
    keys::expect_synthetic(Key::v, false);
    EXPECT_TRUE(listener_sees({true, Key::v, 0, false}));
    EXPECT_TRUE(listener_sees({false, Key::v, 0, false}));
    EXPECT_EQ(keys::pending_synthetic(), 1u);
    EXPECT_FALSE(keys::wait_synthetic_seen(10ms));
    EXPECT_FALSE(listener_sees({true, Key::left_ctrl, 0, false}));
}

TEST(SyntheticEcho, OtherKeysAreToldApartByCode) {
    keys::expect_synthetic(Key::other, false, 0xffeb);  // Super_L
    EXPECT_FALSE(listener_sees({false, Key::other, 0xffe9, false}));
    EXPECT_TRUE(listener_sees({false, Key::other, 0xffeb, false}));
    EXPECT_TRUE(keys::wait_synthetic_seen(0ms));
}

TEST(SyntheticEcho, WaiterWakesWhenTheListenerHasHandledTheLastOne) {
    keys::expect_synthetic(Key::left_ctrl, false);
    std::thread listener([] {
        std::this_thread::sleep_for(20ms);
        listener_sees({false, Key::left_ctrl, 0, false});
    });
    EXPECT_TRUE(keys::wait_synthetic_seen(5s));
    listener.join();
}

TEST(SyntheticEcho, WithoutAListenerTheWaitEndsAndForgets) {
    keys::expect_synthetic(Key::v, false);
    EXPECT_FALSE(keys::wait_synthetic_seen(10ms));
    EXPECT_EQ(keys::pending_synthetic(), 0u);
    EXPECT_FALSE(listener_sees({false, Key::v, 0, false}));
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
