// The X11 keys, injection and foreground probe under the test desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/foreground.h"
#include "platform/inject.h"
#include "platform/keys.h"
#include "platform/linux/x11_keys_raw.h"
#include "support/hands.h"
// After the hands: X11 headers in the order their macros allow.
#include "platform/linux/x11_keymap.h"

extern char** environ;

namespace q::platform {
namespace {

using namespace std::chrono_literals;
using keys::Key;
using keys::KeyEvent;
using q::testing::kWorkDeadline;

template <typename Pred>
bool poll(Pred pred, std::chrono::milliseconds limit = kWorkDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct Heard {
    std::mutex mu;
    std::vector<KeyEvent> events;
    std::size_t size() {
        std::lock_guard lock(mu);
        return events.size();
    }
};

// One listener for the whole binary: RECORD contexts are cheap, but the thread never ends.
Heard& listener() {
    static Heard* heard = [] {
        auto* h = new Heard;
        std::thread([h] {
            (void)keys::listen_global_keys([h](const KeyEvent& e) {
                std::lock_guard lock(h->mu);
                h->events.push_back(e);
            });
        }).detach();
        return h;
    }();
    return *heard;
}

// The listener is up once it hears a key. The tries may still be on their way to it then; they are all in
// once another key, typed after them, has come through.
void wait_for_listener(Heard& heard) {
    ASSERT_TRUE(poll([&] {
        (void)std::system("xdotool key F13 2>/dev/null");
        return heard.size() > 0;
    }));
    // A key the desktop's keyboard has, and nothing acts on.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const KeyCode last = XKeysymToKeycode(d, XStringToKeysym("XF86Launch5"));
    XCloseDisplay(d);
    ASSERT_NE(last, 0);
    (void)std::system("xdotool key XF86Launch5 2>/dev/null");
    ASSERT_TRUE(poll([&] {
        std::lock_guard lock(heard.mu);
        return !heard.events.empty() && heard.events.back().code == last && !heard.events.back().press;
    }));
}

using Seen = std::tuple<Key, bool, bool>;  // key, press, synthetic

std::vector<Seen> seen_since(Heard& heard, std::size_t from) {
    std::lock_guard lock(heard.mu);
    std::vector<Seen> got;
    for (std::size_t i = from; i < heard.events.size(); ++i)
        got.emplace_back(heard.events[i].key, heard.events[i].press, heard.events[i].synthetic);
    return got;
}

TEST(X11Keys, InjectedChordComesBackMarkedAndTheUsersKeysDoNot) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    wait_for_listener(heard);
    const std::size_t from = heard.size();
    auto& inj = inject::system_injector();
    ASSERT_TRUE(inj.release_held_modifiers({}));
    for (auto [k, p] : {std::pair{Key::left_ctrl, true},
                        {Key::left_shift, true},
                        {Key::left_shift, false},
                        {Key::left_ctrl, false}}) {
        ASSERT_TRUE(inj.send(k, p));
    }
    ASSERT_TRUE(inj.restore_modifiers());
    EXPECT_TRUE(inj.wait_seen(kWorkDeadline));
    (void)std::system("xdotool key Escape");
    ASSERT_TRUE(poll([&] { return heard.size() >= from + 6; }));
    const std::vector<Seen> expected = {{Key::left_ctrl, true, true},   {Key::left_shift, true, true},
                                        {Key::left_shift, false, true}, {Key::left_ctrl, false, true},
                                        {Key::escape, true, false},     {Key::escape, false, false}};
    EXPECT_EQ(seen_since(heard, from), expected);
}

// What the user's own keyboard sends is the user's, even when it is just what the injector announced: only
// our XTEST keyboard's events can be ours.
TEST(X11Keys, TheUsersKeyboardIsNeverTakenForOurs) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    wait_for_listener(heard);
    q::testing::Hands hands;
    ASSERT_TRUE(hands.ok());
    const std::size_t from = heard.size();
    const KeyCode ctrl = hands.code_at("LCTL");
    keys::expect_synthetic(ctrl, true);
    keys::expect_synthetic(ctrl, false);
    hands.down(XK_Control_L);
    hands.up(XK_Control_L);
    ASSERT_TRUE(poll([&] { return heard.size() >= from + 2; }));
    EXPECT_EQ(seen_since(heard, from),
              (std::vector<Seen>{{Key::left_ctrl, true, false}, {Key::left_ctrl, false, false}}));
    EXPECT_EQ(keys::pending_synthetic(), 2u);
    EXPECT_FALSE(keys::wait_synthetic_seen(0ms));
    keys::passed_synthetic(keys::last_announced());
}

// A modifier the user holds is let go for the chord and pressed again after it; the user's own release still
// arrives, and nothing is left down anywhere, on the XTEST keyboard neither, whichever keyboard the user
// holds it on (xdotool types with the XTEST keyboard, as the program does).
TEST(X11Keys, HeldModifiersAreLetGoAndPressedAgain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    wait_for_listener(heard);
    q::testing::Hands hands;
    ASSERT_TRUE(hands.ok());
    struct Case {
        const char* name;
        std::function<void(bool)> hand;
        std::vector<Seen> after_restore;  // what the user's release brings
    };
    const std::vector<Case> cases = {
        {"xdotool",
         [](bool down) { (void)std::system(down ? "xdotool keydown Alt_L" : "xdotool keyup Alt_L"); },
         {{Key::left_alt, false, false}}},
        // Our keyboard, which held the key for the user since the restore, lets go of it too.
        {"the user's keyboard",
         [&](bool down) { down ? hands.down(XK_Alt_L) : hands.up(XK_Alt_L); },
         {{Key::left_alt, false, false}, {Key::left_alt, false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hand(true);
        ASSERT_TRUE(poll([&] {
            std::lock_guard lock(heard.mu);
            return !heard.events.empty() && heard.events.back().key == Key::left_alt &&
                   heard.events.back().press;
        }));
        const std::size_t from = heard.size();
        auto& inj = inject::system_injector();
        ASSERT_TRUE(inj.release_held_modifiers({}));
        ASSERT_TRUE(inj.restore_modifiers());
        EXPECT_TRUE(inj.wait_seen(kWorkDeadline));
        // Down again, pressed by our keyboard for the user.
        EXPECT_EQ(hands.held(), (std::vector<std::string>{"Alt_L", "Alt_L (held by the XTEST keyboard)"}));
        c.hand(false);
        std::vector<Seen> expected = {{Key::left_alt, false, true}, {Key::left_alt, true, true}};
        expected.insert(expected.end(), c.after_restore.begin(), c.after_restore.end());
        ASSERT_TRUE(poll([&] { return heard.size() >= from + expected.size(); }));
        std::this_thread::sleep_for(100ms);  // nothing more comes
        EXPECT_EQ(seen_since(heard, from), expected);
        EXPECT_EQ(hands.held(), std::vector<std::string>{});
        hands.let_go_of_everything();
    }
}

// A window of the test's own under the pointer, out of the window manager's hands, that takes the clicks: a
// click or a wheel step on the bare desktop would open the window manager's menu (which then holds the
// keyboard) or switch desktops, under the tests that come after.
class Pad {
  public:
    Pad() : d_(XOpenDisplay(nullptr)) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask | ButtonReleaseMask;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(d_, w_);
        XSync(d_, False);
    }
    ~Pad() {
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    unsigned long window() const { return w_; }

  private:
    Display* d_;
    Window w_;
};

// A mouse button going down or up, or a step of the wheel (a press and a release of its button), comes as a press
// of `pointer`: the mouse was used.
TEST(X11Keys, MouseButtonsAndWheelStepsComeAsPointerPresses) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    wait_for_listener(heard);
    q::testing::Hands hands;
    ASSERT_TRUE(hands.ok());
    Pad pad;
    hands.point_into(pad.window());
    const std::size_t from = heard.size();
    hands.click(1);
    hands.click(3);
    hands.wheel(4);
    hands.wheel(5);
    ASSERT_TRUE(poll([&] { return heard.size() >= from + 8; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seen_since(heard, from), std::vector<Seen>(8, Seen{Key::pointer, true, false}));
}

// Smooth wheels only move their scroll valuators; any other motion is no wheel.
TEST(X11Keys, ScrollValuatorsTellAWheelFromMotion) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> moved;  // valuator, raw value
        bool scrolled;
    };
    const std::vector<int> scroll_valuators = {2, 3};
    const Case cases[] = {
        {"pointer motion", {{0, 4.0}, {1, -2.0}}, false},
        {"vertical wheel", {{3, 15.0}}, true},
        {"motion and horizontal wheel", {{0, 1.0}, {1, 1.0}, {2, -7.5}}, true},
        {"a scroll valuator that did not move", {{0, 3.0}, {2, 0.0}}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char mask[2] = {};
        std::vector<double> values;
        for (auto [valuator, value] : c.moved) {
            XISetMask(mask, valuator);
            values.push_back(value);
        }
        XIRawEvent raw{};
        raw.valuators.mask_len = sizeof mask;
        raw.valuators.mask = mask;
        raw.raw_values = values.data();
        raw.valuators.values = values.data();
        EXPECT_EQ(x11::scrolled(scroll_valuators, raw), c.scrolled);
    }
}

// Which key a code is, from its symbols and its place, on the layouts people have.
TEST(KeyOfCode, EveryLayoutHasTheKeysTheProgramActsOn) {
    struct Case {
        const char* name;
        std::vector<KeySym> groups;  // the symbol without Shift, per group
        const char* place;
        Key key;
    };
    const Case cases[] = {
        {"us V", {XK_v}, "AB04", Key::v},
        {"ru,us V: the Latin group decides", {XK_Cyrillic_em, XK_v}, "AB04", Key::v},
        {"us,ru V", {XK_v, XK_Cyrillic_em}, "AB04", Key::v},
        {"ru alone V: by its place", {XK_Cyrillic_em}, "AB04", Key::v},
        {"ru alone M: by its place", {XK_Cyrillic_softsign}, "AB07", Key::m},
        {"ru alone, another letter", {XK_Cyrillic_es}, "AB03", Key::other},
        {"dvorak: a Latin K where US has its V", {XK_k}, "AB04", Key::other},
        {"dvorak V", {XK_v}, "AB09", Key::v},
        {"de M", {XK_m}, "AB07", Key::m},
        {"Greek first, then US: a Latin C", {XK_Greek_psi, XK_c}, "AB03", Key::other},
        {"modifiers by their first group", {XK_Control_L, XK_Control_L}, "LCTL", Key::left_ctrl},
        {"Esc", {XK_Escape}, "ESC", Key::escape},
        {"a key with no symbols", {}, "I253", Key::other},
        {"a digit on a non-Latin layout is no letter", {XK_1}, "AE01", Key::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x11::key_of_code(c.groups, c.place), c.key);
    }
}

// How many key codes of the server's map have `sym` in any group, at any level.
int codes_typing(KeySym sym) {
    Display* d = XOpenDisplay(nullptr);
    int n = 0;
    if (XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
            bool has = false;
            for (int g = 0; g < XkbKeyNumGroups(xkb, kc); ++g)
                for (int l = 0; l < XkbKeyGroupWidth(xkb, kc, g); ++l) has = has || XkbKeySymEntry(xkb, kc, l, g) == sym;
            n += has;
        }
        XkbFreeKeyboard(xkb, 0, True);
    }
    XCloseDisplay(d);
    return n;
}

// The keyboard layout set with setxkbmap for as long as it lives; US again afterwards.
class Layout {
  public:
    explicit Layout(const std::string& args) { ok_ = std::system(("setxkbmap " + args).c_str()) == 0; }
    ~Layout() { (void)std::system("setxkbmap -layout us"); }
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};

// On every layout: the user's Ctrl, V and M are read as such (V and M where the layout has them, or where a
// US keyboard has them when it has no Latin letters), and every event of our own Ctrl+V comes back as ours,
// also where the layout has no V and the chord borrows an unused key for it. Nothing is left down, and the
// borrowed key goes back.
TEST(X11Keys, EveryLayoutReadsTheUsersKeysAndKnowsOurOwn) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    wait_for_listener(heard);
    q::testing::Hands hands;
    ASSERT_TRUE(hands.ok());
    struct Case {
        const char* setxkbmap;
        const char* v_place;
    };
    const Case cases[] = {{"-layout us", "AB04"},    {"-layout ru,us", "AB04"}, {"-layout us,ru", "AB04"},
                          {"-layout ru", "AB04"},    {"-layout de", "AB04"},    {"-layout us -variant dvorak", "AB09"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setxkbmap);
        Layout layout(c.setxkbmap);
        ASSERT_TRUE(layout.ok());
        // The listener reads the new map at the next key.
        std::size_t from = heard.size();
        hands.down(XK_Control_L);
        hands.down_at(c.v_place);
        hands.up_at(c.v_place);
        hands.up(XK_Control_L);
        hands.down_at("AB07");
        hands.up_at("AB07");
        ASSERT_TRUE(poll([&] { return heard.size() >= from + 6; }));
        EXPECT_EQ(seen_since(heard, from),
                  (std::vector<Seen>{{Key::left_ctrl, true, false},
                                     {Key::v, true, false},
                                     {Key::v, false, false},
                                     {Key::left_ctrl, false, false},
                                     {Key::m, true, false},
                                     {Key::m, false, false}}));
        from = heard.size();
        auto& inj = inject::system_injector();
        ASSERT_TRUE(inj.release_held_modifiers(std::vector<Key>{Key::left_ctrl}));
        for (auto [k, p] : {std::pair{Key::left_ctrl, true}, {Key::v, true}, {Key::v, false}, {Key::left_ctrl, false}})
            ASSERT_TRUE(inj.send(k, p));
        ASSERT_TRUE(inj.restore_modifiers());
        EXPECT_TRUE(inj.wait_seen(kWorkDeadline));
        inj.end_paste();
        ASSERT_TRUE(poll([&] { return heard.size() >= from + 4; }));
        EXPECT_EQ(seen_since(heard, from),
                  (std::vector<Seen>{{Key::left_ctrl, true, true},
                                     {Key::v, true, true},
                                     {Key::v, false, true},
                                     {Key::left_ctrl, false, true}}));
        EXPECT_EQ(keys::pending_synthetic(), 0u);
        EXPECT_EQ(hands.held(), std::vector<std::string>{});
        // No key code is left with a V the layout did not give it.
        EXPECT_EQ(codes_typing(XK_v), std::string(c.setxkbmap) == "-layout ru" ? 0 : 1);
    }
}

// A chord the layout cannot type stops at the first key it cannot type and lets go at once of what it pressed.
TEST(X11Keys, AChordThatStopsMidwayLeavesNoKeyDown) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    wait_for_listener(heard);
    q::testing::Hands hands;
    ASSERT_TRUE(hands.ok());
    auto& inj = inject::system_injector();
    ASSERT_TRUE(inj.release_held_modifiers(std::vector<Key>{Key::left_ctrl}));
    ASSERT_TRUE(inj.send(Key::left_ctrl, true));
    ASSERT_TRUE(inj.send(Key::left_shift, true));
    EXPECT_EQ(hands.held(), (std::vector<std::string>{"Control_L", "Shift_L", "Control_L (held by the XTEST keyboard)",
                                                      "Shift_L (held by the XTEST keyboard)"}));
    EXPECT_FALSE(inj.send(Key::other, true));  // no key the chord can type
    ASSERT_TRUE(inj.restore_modifiers());
    EXPECT_TRUE(inj.wait_seen(kWorkDeadline));
    EXPECT_EQ(hands.held(), std::vector<std::string>{});
    EXPECT_EQ(keys::pending_synthetic(), 0u);
}

TEST(EwmhForeground, FollowsTheActiveWindowAndNeverAnswersForAClosedOne) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    pid_t pid = spawn({"xmessage", "-name", "roadprobe", "-title", "Road probe window", "probe"});
    ASSERT_GT(pid, 0);
    auto& probe = foreground::system_probe();
    EXPECT_TRUE(poll([&] {
        (void)std::system(
            "xdotool search --sync --name '^Road probe window$' windowactivate --sync >/dev/null 2>&1");
        return probe.program_file() == std::optional<std::string>("xmessage");
    }, 60s)) << probe.program_file().value_or("(none)");
    EXPECT_EQ(probe.title(), "Road probe window");
    stop(pid);
    // The window manager may keep naming the destroyed window as active; that must not be taken for it.
    EXPECT_TRUE(poll([&] { return probe.program_file() != std::optional<std::string>("xmessage"); }, 60s));
}

// A key our keyboard holds for the user is let go at exit, so nothing stays down once the program is gone.
// The server keeps one bit per key, so a key the user still holds reads up until pressed again: better than
// a key no one holds staying down for good. Last in the file: after it the injector types nothing more, as
// at exit.
TEST(X11KeysAtExit, OurKeyboardLetsGoOfWhatItHoldsForTheUser) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    Heard& heard = listener();
    wait_for_listener(heard);
    q::testing::Hands hands;
    ASSERT_TRUE(hands.ok());
    hands.down(XK_Alt_L);
    ASSERT_TRUE(poll([&] { return hands.held() == std::vector<std::string>{"Alt_L"}; }));
    auto& inj = inject::system_injector();
    ASSERT_TRUE(inj.release_held_modifiers({}));
    ASSERT_TRUE(inj.restore_modifiers());
    EXPECT_TRUE(inj.wait_seen(kWorkDeadline));
    ASSERT_EQ(hands.held(), (std::vector<std::string>{"Alt_L", "Alt_L (held by the XTEST keyboard)"}));
    inject::let_go_of_everything(0ms);
    EXPECT_EQ(hands.held(), std::vector<std::string>{});
    hands.up(XK_Alt_L);
    EXPECT_TRUE(poll([&] { return hands.held().empty(); }));
    hands.let_go_of_everything();
}

}  // namespace
}  // namespace q::platform
