// Left Ctrl under the test desktop as people use it, with the real key listener, injector, clipboard,
// microphone and dictation pipeline; only recognition is a stand-in that answers with a fresh word each time,
// so every dictation can be found in the field. The hands are the display's own keyboard and mouse
// (support/hands.h): keys held 80-200 ms, dictations pressed again soon after the previous release, while
// its paste is on its way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
        // Detached pipelines must be done with the services before they go.
        serve_until(10s, [] { return dictation::pastes_in_line() == 0; });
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
            dictation::spawn_dictation_finish(std::move(d));
        };
        state_ = std::make_unique<dictation::PushToTalkState>(injecting_, dictating_,
                                                              platform::keys::Key::right_shift, std::move(s));
        testing::listen_with(state_.get());
    }

    // Every event the hands made so far has been handled: Esc, pressed and let go, has come through.
    void settle() {
        const int heard = testing::listening().heard.load();
        hands_.down(XK_Escape);
        hands_.up(XK_Escape);
        ASSERT_TRUE(serve_until(5s, [&] { return testing::listening().heard.load() >= heard + 2; }));
    }

    std::chrono::milliseconds between(int lo, int hi) {
        return std::chrono::milliseconds(std::uniform_int_distribution(lo, hi)(random_));
    }

    fs::path root_;
    testing::Hands hands_;
    States states_;
    std::mt19937 random_{20};
    std::atomic<int> recognised_{0};
    std::atomic<int> finished_{0};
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
    ASSERT_TRUE(testing::poll_until(10s, [&] { return field.focused() && field.text() == "hello there"; }));
    listen();
    const KeySym letters[] = {XK_a, XK_c, XK_v, XK_s, XK_z};
    int quarter_or_more = 0;
    serving([&] {
        for (int i = 0; i < 50; ++i) {
            const auto to_key = between(30, 350), key_held = between(80, 200), to_release = between(0, 120);
            quarter_or_more += to_key + key_held + to_release >= dictation::kShortestDictation;
            hands_.down(XK_Control_L);
            hold(to_key);
            hands_.down(letters[i % 5]);
            hold(key_held);
            hands_.up(letters[i % 5]);
            hold(to_release);
            hands_.up(XK_Control_L);
            hold(between(100, 300));
        }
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
    serve_until(3s, [] { return dictation::pastes_in_line() == 0; });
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
    int quick = 0;
    serving([&] {
        for (int i = 0; i < dictations; ++i) {
            if (i > 0) {
                const bool soon = i % 2 == 1;
                quick += soon;
                hold(soon ? between(0, 300) : between(300, 600));
            }
            hands_.down(XK_Control_L);
            hold(between(270, 400));
            hands_.up(XK_Control_L);
        }
        return true;
    });
    settle();
    ASSERT_TRUE(
        serve_until(60s, [&] { return states_.with("copied").size() >= std::size_t(finished_.load()); }))
        << states_.with("copied").size() << " of " << finished_.load() << " copied";
    ASSERT_TRUE(serve_until(10s, [] { return dictation::pastes_in_line() == 0; }));

    const auto copied = states_.with("copied");
    const std::string text = field.text();
    std::size_t landed_once = 0, length = 0, said_on_clipboard = 0;
    for (const auto& e : copied) {
        const std::string piece = e["text"].get<std::string>() + " ";
        length += piece.size();
        std::size_t count = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
        landed_once += count == 1;
        said_on_clipboard += e["onClipboard"] == true;
    }
    EXPECT_EQ(finished_.load(), dictations) << "presses that started no dictation";
    EXPECT_EQ(states_.with("recording").size(), std::size_t(dictations));
    EXPECT_EQ(copied.size(), std::size_t(dictations));
    EXPECT_EQ(landed_once, std::size_t(dictations)) << text;
    EXPECT_EQ(text.size(), length) << text;
    EXPECT_EQ(said_on_clipboard, 0u);
    EXPECT_TRUE(states_.with("error").empty());
    EXPECT_EQ(hands_.held(), std::vector<std::string>{}) << joined(hands_.held());
    std::printf(
        "[ figures ] %d dictations (%d pressed 0-300 ms after the previous release): %d recordings "
        "started, %zu landed exactly once, %zu said \"on clipboard\", %zu errors, %zu keys left down\n",
        dictations, quick, finished_.load(), landed_once, said_on_clipboard, states_.with("error").size(),
        hands_.held().size());
}

}  // namespace
}  // namespace q
