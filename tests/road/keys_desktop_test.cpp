// Left Ctrl under the test desktop as people use it, with the real key listener, injector, clipboard,
// microphone and dictation pipeline; only recognition is a stand-in that answers with a fresh word each time,
// so every dictation can be found in the field. The hands are the display's own keyboard and mouse
// (support/hands.h): keys held 80-200 ms, dictations pressed again soon after the previous release, while
// its paste is on its way.
//
// ctest runs these tests three ways: in the shared test desktop; on a busy machine (held to four cores, each
// busy with a loop, with the desktop and a sound server that answers each new connection late:
// scripts/busy-cores.sh, scripts/slow-sound.sh); and, for KeysLayout, once per keyboard layout, each in a
// desktop of its own (QUILLOMAT_TEST_LAYOUT holds the arguments for setxkbmap).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../shell/child.h"
#include "core/events.h"
#include "core/json.h"
#include "desk.h"
#include "dictation/paste.h"
#include "dictation/pipeline.h"
#include "dictation/push_to_talk.h"
#include "field.h"
#include "settings/store.h"
#include "support/poll.h"
// X11 last: its macros (None, Status) would break the headers above.
#include "support/hands.h"

namespace q {
namespace {

using namespace std::chrono_literals;
using testing::Field;
using testing::hold;
using testing::joined;
using testing::kWorkDeadline;
using testing::serve_until;
using testing::serving;
namespace fs = std::filesystem;

// Every "recording-state" event, in order.
struct States : events::Sink {
    std::mutex mu;
    std::vector<json::Value> all;
    void emit(std::string_view name, const json::Value& p) override {
        if (name != "recording-state") return;
        std::lock_guard lock(mu);
        all.push_back(p);
    }
    std::vector<json::Value> with(const std::string& state) {
        std::lock_guard lock(mu);
        std::vector<json::Value> out;
        for (const auto& e : all)
            if (e["state"] == state) out.push_back(e);
        return out;
    }
};

class KeysDesk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
        static bool toolkit = gtk_init_check(nullptr, nullptr);
        ASSERT_TRUE(toolkit);
        ASSERT_TRUE(hands_.ok());
        char tmpl[] = "/tmp/q-keys-desk-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        settings::reset_store_for_tests();
        settings::load_settings();  // "Keep each dictation on the clipboard" is on, as it is by default
        events::set_sink(&states_);
        dictation::DictationServices services;
        services.transcribe = [this](std::vector<float>, std::uint32_t) -> Result<std::string> {
            const int n = recognised_++;
            return "note " +
                   std::string{static_cast<char>('a' + n / 26 % 26), static_cast<char>('a' + n % 26)};
        };
        dictation::install_dictation_services(services);
        testing::Listening& l = testing::listening();
        ASSERT_TRUE(hands_.tap_escape_until([&] { return l.heard.load() > 0; }));
    }
    void TearDown() override {
        testing::listen_with(nullptr);
        state_.reset();
        // The microphone work and the pipelines must be done with the services before they go.
        serve_until(60s, [&] { return busy_ == 0 && dictation::pastes_in_line() == 0; });
        dictation::install_dictation_services({});
        events::set_sink(nullptr);
        settings::reset_store_for_tests();
        if (!root_.empty()) fs::remove_all(root_);
    }

    // The program's key handler: the real microphone, foreground probe and dictation pipeline, no preview.
    void listen() {
        dictation::KeyHandlerServices s = dictation::default_key_services();
        s.dictation_enabled = [] { return true; };
        s.quality_model_ready = [] { return false; };
        s.live_preview = [](auto&&...) {};
        s.finish_dictation = [this](dictation::FinishedDictation d) {
            ++finished_;
            ++busy_;
            std::thread([this, d = std::move(d)]() mutable {
                dictation::run_dictation_pipeline(std::move(d));
                --busy_;
            }).detach();
        };
        s.mic_work = [this, work_on = s.mic_work](std::function<void()> work) {
            ++busy_;
            work_on([this, work = std::move(work)] {
                work();
                --busy_;
            });
        };
        state_ = std::make_unique<dictation::PushToTalkState>(injecting_, dictating_,
                                                              platform::keys::Key::right_shift, std::move(s));
        testing::listen_with(state_.get());
    }

    // Every event the hands made so far has been handled (Left Shift, pressed and let go, has come through:
    // it types nothing into a terminal, where an Esc would land), and what it started is done: the
    // microphone work, and the dictations it handed on.
    void settle() {
        const int heard = testing::listening().heard.load();
        hands_.down(XK_Shift_L);
        hands_.up(XK_Shift_L);
        ASSERT_TRUE(serve_until(60s, [&] { return testing::listening().heard.load() >= heard + 2; }));
        ASSERT_TRUE(serve_until(120s, [&] { return busy_ == 0; })) << busy_ << " still at work";
    }

    std::chrono::milliseconds between(int lo, int hi) {
        return std::chrono::milliseconds(std::uniform_int_distribution(lo, hi)(random_));
    }

    // Dictations as a person makes them in a hurry: Left Ctrl held `hold_lo`-`hold_hi` ms, and every other one
    // pressed 0-300 ms after the previous release, while that one's paste is on its way (the rest 300-600 ms
    // after). Answers how many were pressed that soon.
    int dictate(int n, int hold_lo, int hold_hi) {
        int quick = 0;
        serving([&] {
            for (int i = 0; i < n; ++i) {
                if (i > 0) {
                    const bool soon = i % 2 == 1;
                    quick += soon;
                    hold(soon ? between(0, 300) : between(300, 600));
                }
                hands_.down(XK_Control_L);
                hold(between(hold_lo, hold_hi));
                hands_.up(XK_Control_L);
            }
            return true;
        });
        return quick;
    }

    // Shortcuts typed with Left Ctrl: the other key (by its place on the keyboard, whatever the layout puts
    // there) at any moment of the first 350 ms, held 80-200 ms. Answers how many were held a quarter second
    // or more in all.
    int type_shortcuts(int n) {
        const char* places[] = {"AC01", "AB03", "AB04", "AC02", "AB01"};  // a, c, v, s, z on a US keyboard
        int quarter_or_more = 0;
        serving([&] {
            for (int i = 0; i < n; ++i) {
                const auto to_key = between(30, 350), key_held = between(80, 200), to_release = between(0, 120);
                quarter_or_more += to_key + key_held + to_release >= dictation::kShortestDictation;
                hands_.down(XK_Control_L);
                hold(to_key);
                hands_.down_at(places[i % 5]);
                hold(key_held);
                hands_.up_at(places[i % 5]);
                hold(to_release);
                hands_.up(XK_Control_L);
                hold(between(100, 300));
            }
            return true;
        });
        return quarter_or_more;
    }

    // Waits until every dictation started has been copied and no paste is in line.
    void wait_all_copied() {
        ASSERT_TRUE(serve_until(120s, [&] {
            return busy_ == 0 && states_.with("copied").size() >= std::size_t(finished_.load());
        })) << states_.with("copied").size() << " of " << finished_.load() << " copied";
        ASSERT_TRUE(serve_until(kWorkDeadline, [] { return dictation::pastes_in_line() == 0; }));
    }

    // How the "copied" events from `from` on are found in `text`: each exactly once, and nothing else there.
    // A dictation into a text field ends with a space; one into a terminal is pasted as said.
    struct Landed {
        std::size_t copied = 0, once = 0, on_clipboard = 0;
        bool nothing_else = false;
    };
    Landed landed(std::size_t from, const std::string& text, const std::string& after = " ") {
        const auto copied = states_.with("copied");
        Landed out;
        std::size_t length = 0;
        for (std::size_t i = from; i < copied.size(); ++i) {
            const std::string piece = copied[i]["text"].get<std::string>() + after;
            length += piece.size();
            std::size_t count = 0;
            for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
            out.once += count == 1;
            out.on_clipboard += copied[i]["onClipboard"] == true;
            ++out.copied;
        }
        out.nothing_else = text.size() == length;
        return out;
    }

    fs::path root_;
    testing::Hands hands_;
    States states_;
    std::mt19937 random_{20};
    std::atomic<int> recognised_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> busy_{0};  // microphone work and dictation pipelines not yet done
    std::atomic<bool> injecting_{false};
    std::atomic<bool> dictating_{false};
    std::unique_ptr<dictation::PushToTalkState> state_;
};

// Shortcuts typed with Left Ctrl into a field that holds text, the other key at any moment of the first
// 350 ms, then Ctrl+wheel and Ctrl+click held for a second or two, and Ctrl+drag: not one of them is recognised or pasted,
// and no error shows. Select all, copy, paste over the selection, save and undo leave the field as it was.
TEST_F(KeysDesk, ShortcutsTypedWithLeftCtrlNeverDictate) {
    Field field(QUILLOMAT_ROAD_FIELD, {"--text", "hello there"});
    ASSERT_TRUE(field.ok());
    field.focus();
    ASSERT_TRUE(
        testing::poll_until(kWorkDeadline, [&] { return field.focused() && field.text() == "hello there"; }));
    listen();
    const int quarter_or_more = type_shortcuts(50);
    serving([&] {
        // Over the field: the wheel or a button on the bare desktop is the window manager's.
        hands_.point_into(field.window());
        for (int i = 0; i < 3; ++i) {
            const auto held = between(1000, 2000);
            const auto start = std::chrono::steady_clock::now();
            hands_.down(XK_Control_L);
            hold(between(100, 600));
            while (std::chrono::steady_clock::now() - start < held) {
                hands_.wheel(i % 2 ? 4 : 5);
                hold(between(80, 200));
            }
            hands_.up(XK_Control_L);
            hold(between(200, 400));
        }
        for (int i = 0; i < 3; ++i) {
            const auto held = between(1000, 2000);
            const auto start = std::chrono::steady_clock::now();
            hands_.down(XK_Control_L);
            hold(between(200, 900));
            hands_.click(1);
            hold(between(300, 500));
            hands_.click(1);
            while (std::chrono::steady_clock::now() - start < held) hold(10ms);
            hands_.up(XK_Control_L);
            hold(between(200, 400));
        }
        // Ctrl+drag: the button is down before Ctrl and let go while Ctrl is held.
        for (int i = 0; i < 3; ++i) {
            hands_.button(1, true);
            hold(between(200, 500));
            hands_.down(XK_Control_L);
            hold(between(400, 1500));
            hands_.button(1, false);
            hold(between(100, 400));
            hands_.up(XK_Control_L);
            hold(between(200, 400));
        }
        return true;
    });
    settle();
    serve_until(kWorkDeadline, [] { return dictation::pastes_in_line() == 0; });
    const std::size_t flashed = states_.with("recording").size();
    EXPECT_EQ(finished_.load(), 0);
    EXPECT_EQ(recognised_.load(), 0);
    EXPECT_TRUE(states_.with("copied").empty());
    EXPECT_TRUE(states_.with("transcribing").empty());
    EXPECT_TRUE(states_.with("error").empty());
    // Whatever was on show went back to idle.
    EXPECT_EQ(states_.with("idle").size(), flashed);
    EXPECT_FALSE(dictating_.load());
    EXPECT_EQ(field.text(), "hello there");
    EXPECT_EQ(hands_.held(), std::vector<std::string>{});
    std::printf(
        "[ figures ] 50 Left Ctrl shortcuts (%d held a quarter second or more), 3 Ctrl+wheel and 3 "
        "Ctrl+click held 1-2 s, 3 Ctrl+drag: %d recognised, %zu pasted, %zu errors; %zu shown for a moment\n",
        quarter_or_more, recognised_.load(), states_.with("copied").size(), states_.with("error").size(),
        flashed);
}

// A hundred short dictations as a person makes them in a hurry: held 270-400 ms, and every other one pressed
// 0-300 ms after the previous release, while that one's paste is on its way (the rest 300-600 ms after).
// Every press starts its recording, every dictation lands in the field exactly once and says so ("copied",
// not left on the clipboard), and no key is left down anywhere.
TEST_F(KeysDesk, HundredQuickDictationsEachLandOnce) {
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    listen();
    const int dictations = 100;
    const int quick = dictate(dictations, 270, 400);
    settle();
    wait_all_copied();
    // The field shows the last paste a moment after it fetched the text.
    serve_until(kWorkDeadline, [&] { return landed(0, field.text()).nothing_else; });
    const Landed l = landed(0, field.text());
    const std::size_t landed_once = l.once, said_on_clipboard = l.on_clipboard;
    EXPECT_EQ(finished_.load(), dictations) << "presses that started no dictation";
    EXPECT_EQ(states_.with("recording").size(), std::size_t(dictations));
    EXPECT_EQ(l.copied, std::size_t(dictations));
    EXPECT_EQ(landed_once, std::size_t(dictations)) << field.text();
    EXPECT_TRUE(l.nothing_else) << field.text();
    EXPECT_EQ(said_on_clipboard, 0u);
    EXPECT_TRUE(states_.with("error").empty());
    EXPECT_EQ(hands_.held(), std::vector<std::string>{}) << joined(hands_.held());
    std::printf(
        "[ figures ] %d dictations (%d pressed 0-300 ms after the previous release): %d recordings "
        "started, %zu landed exactly once, %zu said \"on clipboard\", %zu errors, %zu keys left down\n",
        dictations, quick, finished_.load(), landed_once, said_on_clipboard, states_.with("error").size(),
        hands_.held().size());
}

// Left Ctrl tapped as people tap it before a shortcut or by mistake: held 80-200 ms, half of them 0-300 ms
// after the previous release. A hold under a quarter second by the keys' own times is never a dictation,
// however late the listener gets to it; one the hands happened to hold longer (a busy machine can hold up
// the test's own hands) may be.
TEST_F(KeysDesk, CtrlTapsUnderAQuarterSecondNeverDictate) {
    Field field(QUILLOMAT_ROAD_FIELD, {"--text", "hello there"});
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    listen();
    const std::size_t from = testing::listening().ctrl_heard();
    const int taps = 50;
    serving([&] {
        for (int i = 0; i < taps; ++i) {
            hold(i % 2 ? between(0, 300) : between(300, 600));
            hands_.down(XK_Control_L);
            hold(between(80, 200));
            hands_.up(XK_Control_L);
        }
        return true;
    });
    settle();
    serve_until(kWorkDeadline, [] { return dictation::pastes_in_line() == 0; });
    const auto holds = testing::listening().holds(from);
    ASSERT_EQ(holds.size(), std::size_t(taps));
    const auto longer = std::count_if(holds.begin(), holds.end(),
                                      [](auto h) { return h >= dictation::kShortestDictation; });
    const std::size_t flashed = states_.with("recording").size();
    EXPECT_EQ(finished_.load(), longer) << "taps under a quarter second that were dictated";
    EXPECT_TRUE(states_.with("error").empty());
    EXPECT_EQ(states_.with("idle").size() + std::size_t(longer), flashed);
    EXPECT_EQ(field.text(), "hello there");
    EXPECT_EQ(hands_.held(), std::vector<std::string>{});
    std::printf("[ figures ] %d Left Ctrl taps (%ld held a quarter second or more by the keys' times): %d dictated, "
                "%zu shown for a moment\n",
                taps, static_cast<long>(longer), finished_.load(), flashed - std::size_t(longer));
}

// A terminal running `cat` into a file, as a paste target: the dictation must land there with the chord the
// terminal pastes with.
class CatTerminal {
  public:
    explicit CatTerminal(const fs::path& out)
        : out_(out),
          child_({"xfce4-terminal", "--disable-server", "-x", "sh", "-c", "stty raw -echo; exec cat > '" + out.string() + "'"},
                 {}) {
        testing::poll_until(kWorkDeadline, [&] {
            window_ = testing::sh("xdotool search --onlyvisible --pid " + std::to_string(child_.pid()) +
                                  " 2>/dev/null | head -1");
            return !window_.empty() && fs::exists(out_);
        });
        if (!window_.empty()) window_.pop_back();
    }
    bool take_focus() {
        return !window_.empty() && testing::poll_until(kWorkDeadline, [&] {
            testing::sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null");
            return dictation::foreground_process_name() == "xfce4-terminal";
        });
    }
    std::string typed() const {
        std::ifstream in(out_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path out_;
    testing::Child child_;
    std::string window_;
};

// One keyboard layout (QUILLOMAT_TEST_LAYOUT, the arguments of setxkbmap), in a desktop of its own: on
// layouts that put another alphabet first, have no Latin letters, or move the letters, our own keys are
// never taken for the user's and every chord types a paste the window understands.
class KeysLayout : public KeysDesk {
  protected:
    void SetUp() override {
        layout_ = std::getenv("QUILLOMAT_TEST_LAYOUT") ? std::getenv("QUILLOMAT_TEST_LAYOUT") : "";
        if (layout_.empty()) GTEST_SKIP() << "runs once per layout, each in a desktop of its own";
        KeysDesk::SetUp();
        ASSERT_EQ(std::system(("setxkbmap " + layout_).c_str()), 0) << layout_;
    }
    void TearDown() override {
        if (!layout_.empty()) (void)std::system("setxkbmap -layout us");
        KeysDesk::TearDown();
    }
    std::string layout_;
};

// Thirty dictations into a GTK field and thirty into a terminal, held 1.5-4 s, half of them pressed 0-300 ms
// after the previous release: every press records, each lands exactly once, and no key is left down. Then
// twenty shortcuts typed with Left Ctrl: no dictation.
TEST_F(KeysLayout, DictationsLandOnceAndShortcutsStayShortcuts) {
    listen();
    const int each = 30;
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    int quick = dictate(each, 1500, 4000);
    settle();
    wait_all_copied();
    serve_until(kWorkDeadline, [&] { return landed(0, field.text()).nothing_else; });
    const Landed in_field = landed(0, field.text());
    EXPECT_EQ(finished_.load(), each) << "presses that started no dictation";
    EXPECT_EQ(in_field.copied, std::size_t(each));
    EXPECT_EQ(in_field.once, std::size_t(each)) << field.text();
    EXPECT_TRUE(in_field.nothing_else) << field.text();
    EXPECT_EQ(in_field.on_clipboard, 0u);
    EXPECT_EQ(hands_.held(), std::vector<std::string>{}) << joined(hands_.held());

    CatTerminal terminal(root_ / "typed");
    ASSERT_TRUE(terminal.take_focus());
    const std::size_t before = states_.with("copied").size();
    quick += dictate(each, 1500, 4000);
    settle();
    wait_all_copied();
    EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return landed(before, terminal.typed(), "").nothing_else; }))
        << json::write_compact(json::Value(terminal.typed())) << "\ncopied: " << [&] {
               std::string all;
               const auto copied = states_.with("copied");
               for (std::size_t i = before; i < copied.size(); ++i)
                   all += json::write_compact(copied[i]) + " ";
               return all;
           }();
    const Landed in_terminal = landed(before, terminal.typed(), "");
    EXPECT_EQ(finished_.load(), 2 * each) << "presses that started no dictation";
    EXPECT_EQ(in_terminal.copied, std::size_t(each));
    EXPECT_EQ(in_terminal.once, std::size_t(each)) << terminal.typed();
    EXPECT_EQ(in_terminal.on_clipboard, 0u);
    EXPECT_EQ(states_.with("recording").size(), std::size_t(2 * each));
    EXPECT_TRUE(states_.with("error").empty());
    EXPECT_EQ(hands_.held(), std::vector<std::string>{}) << joined(hands_.held());

    ASSERT_TRUE(field.take_focus());
    const int shortcuts = 20;
    const int quarter_or_more = type_shortcuts(shortcuts);
    settle();
    serve_until(kWorkDeadline, [] { return dictation::pastes_in_line() == 0; });
    EXPECT_EQ(finished_.load(), 2 * each) << "shortcuts that were dictated";
    EXPECT_EQ(states_.with("copied").size(), std::size_t(2 * each));
    EXPECT_TRUE(states_.with("error").empty());
    EXPECT_EQ(hands_.held(), std::vector<std::string>{}) << joined(hands_.held());
    std::printf("[ figures ] layout %s: %d dictations each into a field and a terminal (%d of them pressed 0-300 ms "
                "after the previous release): %zu and %zu landed exactly once, %zu said \"on clipboard\"; %d shortcuts "
                "(%d held a quarter second or more): %d dictated; %zu keys left down\n",
                layout_.c_str(), each, quick, in_field.once, in_terminal.once,
                in_field.on_clipboard + in_terminal.on_clipboard, shortcuts, quarter_or_more,
                finished_.load() - 2 * each, hands_.held().size());
}

}  // namespace
}  // namespace q
