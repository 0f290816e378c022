// The real program ended while it types a paste, by SIGTERM or by "Quit" in the tray: the chord it was typing
// finishes or is let go of, and no key is down afterwards, neither on the server nor held by the XTEST
// keyboard the program types with. The paste is the paste-last hotkey's (Left Alt+Shift+V, held by the user
// while the chord is typed, so the program also has keys of the user's to give back).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../shell/child.h"
#include "field.h"
#include "support/poll.h"
#include "support/scratch_home.h"
// X11 last: its macros (None, Status) would break the headers above.
#include "support/hands.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::Field;
using q::testing::kWorkDeadline;

const std::string kData = QUILLOMAT_TEST_DATA;

// Everything the program wrote, for a failure message.
std::string output(Child& program) {
    std::string all;
    for (const auto& l : program.lines()) all += l + "\n";
    return all + program.stderr_text();
}

// The XTEST keyboard's key events as the server reports them, on a connection of the test's own.
class TypedKeys {
  public:
    TypedKeys() : d_(XOpenDisplay(nullptr)) {
        int event = 0, error = 0, major = 2, minor = 2;
        if (!d_ || !XQueryExtension(d_, "XInputExtension", &opcode_, &event, &error) ||
            XIQueryVersion(d_, &major, &minor) != Success)
            return;
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i)
            if (info[i].use == XISlaveKeyboard && std::string_view(info[i].name).ends_with(" XTEST keyboard"))
                xtest_ = info[i].deviceid;
        XIFreeDeviceInfo(info);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
        XSync(d_, False);
    }
    ~TypedKeys() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ && xtest_ > 0; }
    // Reads what has come, for up to `wait` or until a press of `code` (when `pressed` is given); answers how
    // many releases of `code` there were.
    int read(std::chrono::milliseconds wait, int code = -1, bool* pressed = nullptr) {
        int released = 0;
        const auto until = std::chrono::steady_clock::now() + wait;
        do {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(d_, &e.xcookie))
                    continue;
                const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
                if (raw->sourceid == xtest_ && raw->detail == code) {
                    if (e.xcookie.evtype == XI_RawKeyRelease) ++released;
                    if (pressed && e.xcookie.evtype == XI_RawKeyPress) *pressed = true;
                }
                XFreeEventData(d_, &e.xcookie);
            }
            if (pressed && *pressed) return released;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&fd, 1, 5);
        } while (std::chrono::steady_clock::now() < until);
        return released;
    }

  private:
    Display* d_;
    int opcode_ = 0;
    int xtest_ = 0;
};

TEST(ExitDuringPaste, NoKeyIsLeftDownWhateverEndsTheProgram) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    q::testing::Hands hands;
    ASSERT_TRUE(hands.ok());
    TypedKeys typed;
    ASSERT_TRUE(typed.ok());
    Child watcher({"/usr/bin/python3", std::string(QUILLOMAT_SOURCE_DIR) + "/tests/shell/sni_watcher.py"}, {});
    ASSERT_TRUE(watcher.wait_line(
        [](const std::string& l) { return l.find("\"ready\"") != std::string::npos; }, kWorkDeadline));
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    const int ctrl = hands.code_at("LCTL");
    const int rounds = 20;
    for (const bool quit : {false, true}) {
        int mid_chord = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(quit ? "Quit" : "SIGTERM") + " round " + std::to_string(round));
            q::testing::ScratchHome home("exit");
            home.settings(R"({"firstRunComplete": true})");
            home.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
            auto env = home.env();
            env["QUILLOMAT_PROBE_LAST_DICTATION"] = "pasted again ";
            const std::size_t mark = watcher.lines().size();
            Child program({QUILLOMAT_ROAD_PROBE}, env);
            ASSERT_TRUE(program.wait_line(
                [](const std::string& l) {
                    return l == "[quillomat] startup: model ready, dictation enabled";
                },
                kWorkDeadline))
                << program.stderr_text();
            if (quit) {
                ASSERT_TRUE(watcher.wait_line(
                    [](const std::string& l) { return l.find("\"registered\"") != std::string::npos; },
                    kWorkDeadline, mark));
            }
            ASSERT_TRUE(field.take_focus());
            typed.read(0ms, ctrl);
            // The key listener may not be up yet, and then it has not seen Alt and Shift go down either: the
            // hotkey again, from the start, until the paste's chord begins. The user keeps Alt and Shift held.
            bool chord = false;
            for (int tries = 0; tries < 60 && !chord; ++tries) {
                hands.down(XK_Alt_L);
                hands.down(XK_Shift_L);
                hands.down(XK_v);
                hands.up(XK_v);
                typed.read(1000ms, ctrl, &chord);
                if (!chord) {
                    hands.up(XK_Shift_L);
                    hands.up(XK_Alt_L);
                }
            }
            ASSERT_TRUE(chord) << output(program);
            if (quit)
                watcher.send("click Quit");
            else
                ::kill(program.pid(), SIGTERM);
            const auto status = program.wait_exit(kWorkDeadline);
            // The chord's Ctrl let go of after the program was asked to end: it was still being typed.
            mid_chord += typed.read(0ms, ctrl) > 0;
            hands.up(XK_Shift_L);
            hands.up(XK_Alt_L);
            EXPECT_EQ(status, 0) << output(program);
            EXPECT_TRUE(q::testing::poll_until(kWorkDeadline, [&] { return hands.held().empty(); })) << [&] {
                std::string keys;
                for (const auto& k : hands.held()) keys += k + "; ";
                return keys;
            }();
            hands.let_go_of_everything();
        }
        std::printf("[ figures ] %d %s timed into a paste's chord (%d while the chord was still being typed): %s\n",
                    rounds, quit ? "Quits" : "SIGTERMs", mid_chord,
                    ::testing::Test::HasFailure() ? "keys left down or a bad exit" : "no key down afterwards");
    }
}

}  // namespace
