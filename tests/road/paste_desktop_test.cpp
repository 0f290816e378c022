// Pasting under the test desktop with the real clipboard, key injector and key listener, into windows of
// other processes. The user's hands are the display's own keyboard and mouse (support/hands.h), timed as
// people type: a key held 80 to 200 ms, modifiers let go 0 to 60 ms after the last key, a key pressed or let
// go while the program is still typing its chord.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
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
#include "platform/clipboard.h"
#include "platform/keys.h"
#include "settings/store.h"
#include "support/poll.h"
#include "support/sh.h"
// X11 last: its macros (None, Status) would break the headers above.
#include "support/hands.h"

namespace q {
namespace {

using namespace std::chrono_literals;
using platform::keys::KeyEvent;
using testing::Child;
using testing::clipboard;
using testing::Field;
using testing::hold;
using testing::joined;
using testing::kWorkDeadline;
using testing::listening;
using testing::own_clipboard;
using testing::serve_until;
using testing::served_clipboard;
using testing::serving;
using testing::sh;
namespace fs = std::filesystem;

class PasteDesk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
        static bool toolkit = gtk_init_check(nullptr, nullptr);
        ASSERT_TRUE(toolkit);
        char tmpl[] = "/tmp/q-paste-desk-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        settings::reset_store_for_tests();
        settings::load_settings();
        ASSERT_TRUE(
            settings::update_settings([](settings::Settings& s) { s.keepTranscriptOnClipboard = false; }));
        ASSERT_TRUE(hands_.ok());
        testing::Listening& l = testing::listening();
        ASSERT_TRUE(hands_.tap_escape_until([&] { return l.heard.load() > 0; }));
    }
    void TearDown() override {
        testing::listen_with(nullptr);
        settings::reset_store_for_tests();
        if (!root_.empty()) fs::remove_all(root_);
    }

    // The program's key handler with what a paste test needs: no microphone (each press still counts in
    // `recordings`), the real paste-last worker.
    std::unique_ptr<dictation::PushToTalkState> handler() {
        dictation::KeyHandlerServices s = dictation::default_key_services();
        s.open_input = [this]() -> Result<dictation::MicCapture> {
            ++recordings_;
            return fail("no microphone in this test");
        };
        s.dictation_enabled = [] { return true; };
        s.quality_model_ready = [] { return false; };
        s.live_preview = [](auto&&...) {};
        s.finish_dictation = [](dictation::FinishedDictation) {};
        auto state = std::make_unique<dictation::PushToTalkState>(
            injecting_, dictating_, platform::keys::Key::right_shift, std::move(s));
        testing::listen_with(state.get());
        return state;
    }

    // Nothing left down once every paste is over; a paste may still be giving back the user's keys.
    bool nothing_held() {
        return serve_until(kWorkDeadline,
                           [&] { return dictation::pastes_in_line() == 0 && hands_.held().empty(); });
    }

    fs::path root_;
    testing::Hands hands_;
    std::atomic<bool> injecting_{false};
    std::atomic<bool> dictating_{false};
    std::atomic<int> recordings_{0};  // recordings the handler started
};

bool has(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Left Alt+Shift+V as people press it, again and again: V held like any keystroke, the modifiers let go in
// either order soon after, and now and then held on until the paste is already being typed and let go in the
// middle of it. Every press pastes once, and no key is left down in the server afterwards.
TEST_F(PasteDesk, PasteLastHotkeyPastesEveryTimeAndLeavesNoKeyDown) {
    const int rounds =
        std::getenv("QUILLOMAT_HOTKEY_ROUNDS") ? std::atoi(std::getenv("QUILLOMAT_HOTKEY_ROUNDS")) : 40;
    dictation::set_last_dictation_for_tests("hotkey ");
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    auto state = handler();
    std::mt19937 random(20240611);
    auto between = [&](int lo, int hi) {
        return std::chrono::milliseconds(std::uniform_int_distribution(lo, hi)(random));
    };
    int left_down = 0, late_letting_go = 0;
    std::string expected;
    for (int round = 0; round < rounds; ++round) {
        // One round in four the user keeps Alt and Shift down past the program's wait for the hands, and lets
        // them go while the chord is being typed.
        const bool late = round % 4 == 3;
        late_letting_go += late;
        const auto v_held = between(80, 200);
        const auto first_after = between(0, 60), second_after = between(0, 60);
        const bool alt_first = random() % 2;
        std::thread user([&, v_held, first_after, second_after, alt_first, late] {
            hands_.down(XK_Alt_L);
            hold(between(20, 60));
            hands_.down(XK_Shift_L);
            hold(between(20, 60));
            hands_.down(XK_v);
            hold(v_held);
            hands_.up(XK_v);
            if (late)
                testing::poll_until(
                    kWorkDeadline, [&] { return injecting_.load(); }, 1ms);
            hold(first_after);
            hands_.up(alt_first ? XK_Alt_L : XK_Shift_L);
            hold(second_after);
            hands_.up(alt_first ? XK_Shift_L : XK_Alt_L);
        });
        expected += "hotkey ";
        const bool pasted = serve_until(kWorkDeadline, [&] { return field.text() == expected; });
        user.join();
        EXPECT_TRUE(pasted) << "round " << round << ": field holds \"" << field.text() << "\"";
        if (!nothing_held()) {
            ++left_down;
            ADD_FAILURE() << "round " << round << (late ? " (let go during the chord)" : "")
                          << ": left down: " << joined(hands_.held());
            hands_.let_go_of_everything();
        }
        if (!pasted) expected = field.text();
    }
    std::printf("[ figures ] %d paste-last hotkeys (%d let go during the chord): %d left a key down\n",
                rounds, late_letting_go, left_down);
    // The handler saw every swallowed release: Shift+V without Alt is no hotkey.
    hands_.down(XK_Shift_L);
    hands_.down(XK_v);
    hold(120ms);
    hands_.up(XK_v);
    hands_.up(XK_Shift_L);
    // The V reaches the field as typed, and for a second after that no paste follows it.
    EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return field.text() == expected + "V"; }))
        << "field: " << field.text();
    serve_until(1s, [&] { return field.text() != expected + "V"; });
    EXPECT_TRUE(field.text() == expected + "V") << "field: " << field.text();
}

// Left Ctrl pressed for the next dictation while the previous one is being pasted, and let go in the middle
// of the chord: the key ends up up, and the recording it started ends with it.
TEST_F(PasteDesk, CtrlLetGoDuringThePasteEndsItsRecordingAndStaysUp) {
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    auto state = handler();
    dictation::PasteTiming timing;
    timing.hands_limit = 0ms;  // straight into the chord, as with a dictation that is ready
    std::mt19937 random(7);
    std::string expected;
    for (int round = 0; round < 12; ++round) {
        hands_.down(XK_Control_L);
        ASSERT_TRUE(serve_until(kWorkDeadline, [&] { return dictating_.load(); })) << "round " << round;
        const auto after = std::chrono::milliseconds(random() % 25);
        std::thread user([&, after] {
            testing::poll_until(
                kWorkDeadline, [&] { return injecting_.load(); }, 1ms);
            hold(after);
            hands_.up(XK_Control_L);
        });
        auto pasted = serving([&] { return dictation::paste_text("dictated ", injecting_, timing); });
        user.join();
        ASSERT_TRUE(pasted);
        expected += "dictated ";
        EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return field.text() == expected; }))
            << "round " << round << ": " << field.text();
        expected = field.text();
        EXPECT_TRUE(nothing_held()) << "round " << round << ": left down: " << joined(hands_.held());
        EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return !dictating_.load(); }))
            << "round " << round << ": still recording";
        hands_.let_go_of_everything();
    }
}

// Left Ctrl pressed for the next dictation 0 to 100 ms after the previous one's paste began, as in a quick
// run of dictations: every press starts its recording and every release ends it, whether it lands before, in
// or after our chord. Half the presses are let go after 80-200 ms; the other half are held past the paste,
// and the chord must not have lifted the key the user holds (for every program Ctrl would be up, and the
// server would swallow the user's release).
TEST_F(PasteDesk, PressesWhileThePasteIsTypedAreAllHeardAndKeepTheirKey) {
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    auto state = handler();
    dictation::PasteTiming timing;
    timing.hands_limit = 0ms;  // straight into the chord, as with a dictation that is ready
    std::mt19937 random(11);
    std::string expected;
    int unheard = 0, unended = 0, lifted = 0, left_down = 0;
    const int offsets = 21;  // 0, 5, ... 100 ms after the chord began
    for (int round = 0; round < 2 * offsets; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto after = std::chrono::milliseconds(5 * (round % offsets));
        const bool held_past = round >= offsets;
        const auto held_for = std::chrono::milliseconds(std::uniform_int_distribution(80, 200)(random));
        const int before = recordings_.load();
        std::thread user([&] {
            testing::poll_until(
                kWorkDeadline, [&] { return injecting_.load(); }, 1ms);
            hold(after);
            hands_.down(XK_Control_L);
            if (held_past) return;
            hold(held_for);
            hands_.up(XK_Control_L);
        });
        auto pasted = serving([&] { return dictation::paste_text("dictated ", injecting_, timing); });
        user.join();
        ASSERT_TRUE(pasted);
        expected += "dictated ";
        EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return field.text() == expected; })) << field.text();
        expected = field.text();
        if (!serve_until(kWorkDeadline, [&] { return recordings_.load() == before + 1; })) {
            ++unheard;
            ADD_FAILURE() << "the press " << after.count() << " ms into the paste started no recording";
        }
        if (held_past) {
            // Still held: still recording, and down for every program.
            EXPECT_TRUE(dictating_.load());
            if (!has(hands_.held(), "Control_L")) {
                ++lifted;
                ADD_FAILURE() << "the chord lifted the Ctrl pressed " << after.count()
                              << " ms into the paste";
            }
            hands_.up(XK_Control_L);
        }
        if (!serve_until(kWorkDeadline, [&] { return !dictating_.load(); })) {
            ++unended;
            ADD_FAILURE() << "the release did not end the recording";
        }
        if (!nothing_held()) {
            ++left_down;
            ADD_FAILURE() << "left down: " << joined(hands_.held());
        }
        hands_.let_go_of_everything();
        serve_until(kWorkDeadline, [&] { return !dictating_.load(); });
    }
    std::printf(
        "[ figures ] %d presses 0-100 ms into a paste: %d not heard, %d releases not heard, %d keys "
        "lifted while held, %d left down\n",
        2 * offsets, unheard, unended, lifted, left_down);
}

// What the overlay is told after a paste: "on the clipboard" (asking the user to paste) only when the window
// did not take the text, whatever "Keep each dictation on the clipboard" says.
TEST_F(PasteDesk, CopiedSaysOnClipboardOnlyWhenTheWindowDidNotTakeTheText) {
    struct Events : events::Sink {
        std::mutex mu;
        std::vector<json::Value> copied;
        void emit(std::string_view name, const json::Value& p) override {
            std::lock_guard lock(mu);
            if (name == "recording-state" && p["state"] == "copied") copied.push_back(p);
        }
    } seen;
    events::set_sink(&seen);
    dictation::DictationServices services;
    services.transcribe = [](std::vector<float>, std::uint32_t) -> Result<std::string> {
        return std::string("hello from the road");
    };
    dictation::install_dictation_services(services);
    struct Case {
        bool keep;
        bool field_pastes;
        bool on_clipboard;
    };
    const Case cases[] = {
        {true, true, false}, {false, true, false}, {true, false, true}, {false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keep ? "kept" : "not kept") +
                     (c.field_pastes ? ", pasted" : ", not pasted"));
        ASSERT_TRUE(
            settings::update_settings([&](settings::Settings& s) { s.keepTranscriptOnClipboard = c.keep; }));
        Field field(QUILLOMAT_ROAD_FIELD,
                    c.field_pastes ? std::vector<std::string>{} : std::vector<std::string>{"--ignore-paste"});
        ASSERT_TRUE(field.ok());
        ASSERT_TRUE(field.take_focus());
        own_clipboard("earlier clipboard text");
        ASSERT_TRUE(
            testing::poll_until(kWorkDeadline, [] { return clipboard() == "earlier clipboard text"; }));
        {
            std::lock_guard lock(seen.mu);
            seen.copied.clear();
        }
        dictation::FinishedDictation d;
        d.samples.assign(16'000, 0.1f);
        d.sampleRate = 16'000;
        d.seconds = 1.0f;
        d.program = dictation::foreground_process_name();
        d.pressed = std::chrono::steady_clock::now();
        d.injecting = &injecting_;
        serving([&] {
            dictation::run_dictation_pipeline(std::move(d));
            return true;
        });
        std::lock_guard lock(seen.mu);
        ASSERT_EQ(seen.copied.size(), 1u);
        const std::string text = seen.copied[0]["text"];
        EXPECT_EQ(seen.copied[0]["onClipboard"], c.on_clipboard);
        EXPECT_EQ(field.text(), c.field_pastes ? text + " " : "");
        EXPECT_EQ(served_clipboard(), c.keep || !c.field_pastes ? text + " " : "earlier clipboard text");
    }
    dictation::install_dictation_services({});
    events::set_sink(nullptr);
}

// A window that takes the text late, as a browser on a busy machine does (the list of forms at once, the text
// itself 400 ms later), while another program copies everything the moment it appears, as clipboard managers
// do: the dictation lands, and only then does the user's clipboard come back.
TEST_F(PasteDesk, LateFetchingWindowGetsTheDictationBeforeTheClipboardComesBack) {
    Field field(QUILLOMAT_ROAD_FIELD, {"--late", "400"});
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    own_clipboard("earlier clipboard text");
    ASSERT_TRUE(testing::poll_until(kWorkDeadline, [] { return clipboard() == "earlier clipboard text"; }));
    std::atomic<bool> copying{true};
    std::thread manager([&] {
        while (copying) sh("xclip -o -selection clipboard >/dev/null 2>&1");
    });
    auto pasted = serving([&] { return dictation::paste_text("dictated words ", injecting_); });
    copying = false;
    serving([&] {
        manager.join();
        return true;
    });
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(pasted->taken);
    EXPECT_FALSE(pasted->on_clipboard);
    EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return field.text() == "dictated words "; }))
        << field.text();
    EXPECT_EQ(served_clipboard(), "earlier clipboard text");
}

// The user copies something else the moment the window has the dictation, before the old clipboard would come
// back: the new copy stays.
TEST_F(PasteDesk, WhatTheUserCopiesRightAfterADictationStaysOnTheClipboard) {
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    own_clipboard("earlier clipboard text");
    ASSERT_TRUE(testing::poll_until(kWorkDeadline, [] { return clipboard() == "earlier clipboard text"; }));
    const auto start = std::chrono::steady_clock::now();
    std::thread user([&] {
        (void)testing::poll_until(
            kWorkDeadline,
            [&] {
                for (const auto& f :
                     platform::clipboard::clipboard().fetches(platform::clipboard::Selection::clipboard))
                    if (f.at >= start) return true;
                return false;
            },
            1ms);
        own_clipboard("copied right after");
    });
    auto pasted = serving([&] { return dictation::paste_text("dictated words ", injecting_); });
    serving([&] {
        user.join();
        return true;
    });
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(pasted->taken);
    EXPECT_FALSE(pasted->on_clipboard);
    EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return field.text() == "dictated words "; }))
        << field.text();
    EXPECT_EQ(served_clipboard(), "copied right after");
}

// An image with its file and a rich-text form, as a file manager or an editor offers them: after a dictation
// the clipboard offers every one of them again, byte for byte.
TEST_F(PasteDesk, EveryFormOnTheClipboardComesBackAfterADictation) {
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    ASSERT_TRUE(field.take_focus());
    const std::map<std::string, std::string> forms = {
        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18)},
        {"text/uri-list", "file:///home/user/picture.png\r\n"},
        {"x-special/gnome-copied-files", "copy\nfile:///home/user/picture.png"},
        {"text/html", "<img src=\"picture.png\"> <b>caption</b>"},
        {"UTF8_STRING", "picture.png"},
    };
    std::vector<std::string> args = {QUILLOMAT_ROAD_CLIP_OWNER};
    for (const auto& [target, bytes] : forms) {
        const fs::path file = root_ / (std::to_string(args.size()) + ".form");
        std::ofstream(file, std::ios::binary) << bytes;
        args.push_back(target + "=" + file.string());
    }
    Child owner(args, {});
    ASSERT_TRUE(owner.wait_line([](const std::string& l) { return l == "owner: ready"; }, kWorkDeadline));
    auto pasted = serving([&] { return dictation::paste_text("over the picture ", injecting_); });
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(pasted->taken);
    EXPECT_FALSE(pasted->on_clipboard);
    EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return field.text() == "over the picture "; }))
        << field.text();
    // xclip asks the restored clipboard, which this process serves.
    for (const auto& [target, bytes] : forms) EXPECT_EQ(served_clipboard(target), bytes) << target;
}

// Each terminal Debian has for this desktop, started for real with a raw `cat` into a file: the dictation
// must land in it with the chord that terminal pastes with by default, or stay on the clipboard.
TEST_F(PasteDesk, EachTerminalGetsTheDictation) {
    struct Terminal {
        std::string program;            // as the foreground probe names it
        std::vector<std::string> argv;  // the shell command goes last
        bool server = false;            // its window belongs to gnome-terminal-server
    };
    const std::vector<Terminal> terminals = {
        {"xterm", {"xterm", "-e", "sh", "-c"}},
        {"gnome-terminal-server",
         {"gnome-terminal", "--app-id", "org.quillomat.RoadTerminal", "--", "sh", "-c"},
         true},
        {"konsole", {"konsole", "--separate", "-e", "sh", "-c"}},
        {"alacritty", {"alacritty", "-e", "sh", "-c"}},
        {"kitty", {"kitty", "sh", "-c"}},
        {"tilix", {"tilix", "--new-process", "-e"}},
        {"xfce4-terminal", {"xfce4-terminal", "--disable-server", "-x", "sh", "-c"}},
    };
    std::optional<Child> server;
    std::string tried;
    for (const Terminal& t : terminals) {
        SCOPED_TRACE(t.program);
        if (sh("command -v " + t.argv[0] + " >/dev/null && echo yes") != "yes\n") {
            tried += t.program + ": not installed; ";
            continue;
        }
        if (t.server && !server) {
            server.emplace(std::vector<std::string>{"/usr/libexec/gnome-terminal-server", "--app-id",
                                                    "org.quillomat.RoadTerminal"},
                           std::map<std::string, std::string>{});
            ASSERT_TRUE(testing::poll_until(kWorkDeadline, [] {
                return sh("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                          "org.freedesktop.DBus.NameHasOwner string:org.quillomat.RoadTerminal 2>/dev/null")
                           .find("true") != std::string::npos;
            }));
        }
        const fs::path out = root_ / (t.program + ".typed");
        const std::string shell = "stty raw -echo; exec cat > '" + out.string() + "'";
        std::vector<std::string> argv = t.argv;
        argv.push_back(t.program == "tilix" ? "sh -c \"" + shell + "\"" : shell);
        Child terminal(argv, {});
        const std::string owner = std::to_string(t.server ? server->pid() : terminal.pid());
        std::string window;
        ASSERT_TRUE(testing::poll_until(kWorkDeadline, [&] {
            window = sh("xdotool search --onlyvisible --pid " + owner + " 2>/dev/null | head -1");
            return !window.empty() && fs::exists(out);
        })) << "no window";
        window.pop_back();
        ASSERT_TRUE(testing::poll_until(kWorkDeadline, [&] {
            sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
            return dictation::foreground_process_name() == t.program;
        })) << dictation::foreground_process_name().value_or("(none)");
        own_clipboard("earlier clipboard text");
        ASSERT_TRUE(
            testing::poll_until(kWorkDeadline, [] { return clipboard() == "earlier clipboard text"; }));
        const std::string words = "echo dictated into " + t.program;
        auto pasted = serving([&] { return dictation::paste_text(words, injecting_); });
        ASSERT_TRUE(pasted);
        auto typed = [&] {
            std::ifstream in(out, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_TRUE(serve_until(kWorkDeadline, [&] { return typed() == words; })) << "typed: " << typed();
        EXPECT_TRUE(pasted->taken);
        EXPECT_FALSE(pasted->on_clipboard)
            << "the terminal took the text, so the user's clipboard comes back";
        EXPECT_EQ(served_clipboard(), "earlier clipboard text");
        EXPECT_TRUE(nothing_held()) << joined(hands_.held());
        tried +=
            t.program + (typed() == words ? ": landed" : ": NOT landed") + " with " +
            (dictation::paste_chord_for(t.program) == dictation::PasteChord::shift_insert ? "Shift+Insert"
                                                                                          : "Ctrl+Shift+V") +
            "; ";
    }
    std::printf("[ figures ] terminals: %s\n", tried.c_str());
}

// Chromium on a busy machine fetches the text late; every dictation must still land. Heavy (a browser and
// QUILLOMAT_BROWSER_BUSY_LOOPS busy loops), so it runs only when that variable asks for it.
TEST_F(PasteDesk, BusyBrowserGetsEveryDictation) {
    const char* loops = std::getenv("QUILLOMAT_BROWSER_BUSY_LOOPS");
    if (!loops) GTEST_SKIP() << "set QUILLOMAT_BROWSER_BUSY_LOOPS to run it";
    const fs::path page = root_ / "page.html";
    std::ofstream(page)
        << "<title>0:</title><textarea autofocus style='width:90vw;height:80vh' "
           "oninput=\"document.title=this.value.length+':'+this.value.slice(-30)\"></textarea>";
    Child browser({"chromium", "--no-sandbox", "--no-first-run",
                   "--user-data-dir=" + (root_ / "browser").string(), "--app=file://" + page.string()},
                  {});
    std::string window;
    ASSERT_TRUE(testing::poll_until(60s, [&] {
        window = sh("xdotool search --onlyvisible --name '^0:$' 2>/dev/null | head -1");
        return !window.empty();
    }));
    window.pop_back();
    sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
    sh("xdotool mousemove --window " + window + " 100 100 click 1 2>/dev/null");
    std::vector<std::unique_ptr<Child>> busy;
    for (int i = 0; i < std::atoi(loops); ++i)
        busy.push_back(std::make_unique<Child>(std::vector<std::string>{"sh", "-c", "while :; do :; done"},
                                               std::map<std::string, std::string>{}));
    own_clipboard("earlier clipboard text");
    std::size_t length = 0;
    int landed = 0, kept = 0;
    const int rounds = 30;
    for (int i = 0; i < rounds; ++i) {
        const std::string words = "dictation " + std::to_string(i) + ". ";
        auto pasted = serving([&] { return dictation::paste_text(words, injecting_); });
        ASSERT_TRUE(pasted);
        kept += pasted->on_clipboard;
        const std::string want = std::to_string(length + words.size()) + ":";
        if (serve_until(kWorkDeadline,
                        [&] { return sh("xdotool getwindowname " + window).rfind(want, 0) == 0; })) {
            ++landed;
            length += words.size();
        } else {
            const std::string title = sh("xdotool getwindowname " + window);
            std::printf("round %d: not landed; the field ends \"%s\"\n", i, title.c_str());
            length = std::stoul(title.substr(0, title.find(':')));
        }
    }
    busy.clear();
    std::printf("[ figures ] busy browser: %d of %d dictations landed, %d left on the clipboard\n", landed,
                rounds, kept);
    EXPECT_EQ(landed, rounds);
}

// The clipboard call gives up after its time limit when the main loop cannot run it; it must then never
// take effect, or the user's clipboard would be replaced later with nothing to put it back.
TEST_F(PasteDesk, ClipboardCallThatTimedOutNeverTakesEffect) {
    own_clipboard("before the stall");
    ASSERT_TRUE(testing::poll_until(kWorkDeadline, [] { return clipboard() == "before the stall"; }));
    // This thread is the main loop and does not serve it while the call waits.
    Status set =
        platform::clipboard::clipboard().set_text(platform::clipboard::Selection::clipboard, "too late");
    EXPECT_FALSE(set);
    serve_until(300ms, [] { return false; });
    EXPECT_EQ(served_clipboard(), "before the stall");
}

// A view of our own takes the dictation straight from GTK, with no X request. An X request just before that
// our text never served must not be taken for it: the fetch would count as another program's, and the
// focused window (ours) as never having taken the text.
TEST_F(PasteDesk, OwnViewsFetchIsOursAfterARequestOurTextDidNotServe) {
    using platform::clipboard::Selection;
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    struct Case {
        std::string name;
        std::function<void()> request;
    };
    const std::vector<Case> cases = {
        {"a form our text does not offer",
         [] { serving([] { return sh("xclip -o -selection clipboard -t image/png 2>/dev/null"); }); }},
        {"the primary selection of a field of ours",
         [] {
             gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "selected in our window", -1);
             serving([] { return sh("xclip -o -selection primary 2>/dev/null"); });
         }},
    };
    auto& board = platform::clipboard::clipboard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(serving([&] { return board.set_text(Selection::clipboard, "dictated"); }));
        c.request();
        gchar* taken = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        ASSERT_TRUE(taken);
        EXPECT_STREQ(taken, "dictated");
        g_free(taken);
        const auto fetches = board.fetches(Selection::clipboard);
        ASSERT_EQ(fetches.size(), 1u);
        EXPECT_EQ(fetches[0].program.value_or("(unknown)"), self);
    }
}

}  // namespace
}  // namespace q
