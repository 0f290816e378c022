#include "dictation/paste.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/fake/desktop.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/poll.h"

namespace q::dictation {
namespace {

namespace fs = std::filesystem;
using platform::keys::Key;
using Stroke = platform::fake::FakeInjector::Stroke;
using namespace std::chrono_literals;

// Zero for the first three durations keeps the tests fast. Members after the fourth keep the
// defaults of PasteTiming, so tests about a window that is late or never takes the text spell out
// six values instead.
const PasteTiming kQuick{0ms, 0ms, 0ms, 100ms};

// Each test gets its own data directory and fakes, but the backends, the settings store and the
// log sink are process-wide. Two of these fixtures can therefore not be live at the same time in
// one process.
class Paste : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/q-paste-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        // The order counts: the data directory is set above, then the old store is dropped, then
        // settings are loaded, so that no test starts from what an earlier one saved.
        settings::reset_store_for_tests();
        settings::load_settings();
        platform::inject::set_injector(&injector_);
        platform::clipboard::set_clipboard(&clipboard_);
        platform::foreground::set_probe(&foreground_);
        foreground_.set("gedit", "Notes");
        // The fake window fetches from clipboard_ under the same name that foreground_ reports.
        // The names have to agree: a fetch under another name is not counted as the paste being
        // taken.
        injector_.set_window(&clipboard_, "gedit");
        log::set_sink(&lines_);
    }
    void TearDown() override {
        // The backends hold plain pointers to members of this fixture, so they are cleared before
        // those members are destroyed.
        log::set_sink(nullptr);
        platform::inject::set_injector(nullptr);
        platform::clipboard::set_clipboard(nullptr);
        platform::foreground::set_probe(nullptr);
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }
    // ASSERT_TRUE returns from this helper alone; if the update fails the test is marked as failed
    // but its body goes on.
    void keep(bool on) {
        ASSERT_TRUE(
            settings::update_settings([on](settings::Settings& s) { s.keepTranscriptOnClipboard = on; }));
    }

    fs::path root_;
    platform::fake::FakeInjector injector_;
    platform::fake::FakeClipboard clipboard_;
    platform::fake::FakeForeground foreground_;
    q::testing::ErrorLog lines_;
    // paste_text takes this by reference and changes it while typing. It is atomic because the
    // queueing test shares it between three threads.
    std::atomic<bool> injecting_{false};
};

// V goes down and up while Ctrl is held. The queueing test also relies on the length of four to
// split a long stroke record into single pastes.
const std::vector<Stroke> kCtrlV = {
    {Key::left_ctrl, true}, {Key::v, true}, {Key::v, false}, {Key::left_ctrl, false}};

// Crosses the setting with whether a window takes the text, and with an empty clipboard where that
// changes the result. In the second row on_clipboard is false although the text is still there:
// the flag does not simply mirror the board's content.
TEST_F(Paste, ClipboardAfterThePasteDependsOnKeepAndOnWhatWasThere) {
    struct Case {
        bool keep;
        // When false, no window is attached to the injector: the keys are still sent, but nobody
        // fetches the text.
        bool window_takes;
        std::optional<std::string> before;
        bool on_clipboard;
        std::optional<std::string> after;
        // Expected history. In the first row the user's text appears once, as the restore, because
        // the initial put() is not recorded.
        std::vector<std::string> sets;
    };
    const Case cases[] = {
        {false, true, "user text", false, "user text", {"Hello. ", "user text"}},
        {false, true, std::nullopt, false, "Hello. ", {"Hello. "}},  // nothing to put back: the text stays
        {true, true, "user text", true, "Hello. ", {"Hello. "}},
        {true, true, std::nullopt, true, "Hello. ", {"Hello. "}},
        // Kept or not, the answer says whether the window took the text.
        {true, false, "user text", true, "Hello. ", {"Hello. "}},
        {false, false, "user text", true, "Hello. ", {"Hello. "}},
    };
    const PasteTiming timing{0ms, 0ms, 0ms, 100ms, 0ms, 50ms};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keep ? "kept" : "not kept") +
                     (c.window_takes ? ", taken" : ", not taken"));
        // A new board and injector for each row let history, strokes and modifier counts start
        // from nothing, so the expected counts of one hold in each round.
        platform::fake::FakeClipboard board;
        platform::clipboard::set_clipboard(&board);
        platform::fake::FakeInjector inj;
        platform::inject::set_injector(&inj);
        if (c.window_takes) inj.set_window(&board, "gedit");
        board.put(c.before);
        keep(c.keep);
        auto result = paste_text("Hello. ", injecting_, timing);
        ASSERT_TRUE(result);
        // The two fields are checked separately because they are not opposites: a row that is both
        // kept and taken has both true.
        EXPECT_EQ(result->on_clipboard, c.on_clipboard);
        EXPECT_EQ(result->taken, c.window_takes);
        EXPECT_EQ(board.current(), c.after);
        EXPECT_EQ(board.history(), c.sets);
        EXPECT_EQ(inj.strokes(), kCtrlV);  // typed in every case
        EXPECT_EQ(inj.modifier_releases(), 1);
        EXPECT_EQ(inj.modifier_restores(), 1);  // the user still holds what was let go
        // The local fakes die at the end of the round, so the global pointers go back to the
        // fixture's first.
        platform::clipboard::set_clipboard(&clipboard_);
        platform::inject::set_injector(&injector_);
    }
}

// The list includes a mixed-case name with an extension, so matching must cope with both. Shift is
// nested inside Ctrl: it goes down after Ctrl and comes up before it.
TEST_F(Paste, TerminalsGetCtrlShiftV) {
    for (const char* terminal : {"gnome-terminal-server", "konsole", "kitty", "WindowsTerminal.exe"}) {
        platform::fake::FakeInjector inj;
        platform::inject::set_injector(&inj);
        // The window and the foreground program get the same name; otherwise the fetch would count
        // as some other program's.
        inj.set_window(&clipboard_, terminal);
        foreground_.set(terminal, "shell");
        ASSERT_TRUE(paste_text("ls ", injecting_, kQuick));
        const std::vector<Stroke> expected = {{Key::left_ctrl, true},   {Key::left_shift, true},
                                              {Key::v, true},           {Key::v, false},
                                              {Key::left_shift, false}, {Key::left_ctrl, false}};
        EXPECT_EQ(inj.strokes(), expected) << terminal;
        platform::inject::set_injector(&injector_);
    }
}

TEST_F(Paste, InjectionFlagIsRaisedForEveryKeyAndLoweredAfter) {
    std::vector<bool> flag_at_send;
    // Reading the flag inside the callback shows its value at the moment of each stroke, which a
    // check after the call could not.
    injector_.set_on_send([&](const Stroke&) { flag_at_send.push_back(injecting_.load()); });
    ASSERT_TRUE(paste_text("x", injecting_, kQuick));
    // Parentheses make this four copies of true, one for each stroke of Ctrl+V; braces would be
    // read as a list of elements.
    EXPECT_EQ(flag_at_send, std::vector<bool>(4, true));
    EXPECT_FALSE(injecting_.load());
}

// The text has to be on the clipboard before the first key. If keys went out after a failed set,
// the window would paste whatever the user had there.
TEST_F(Paste, ClipboardThatCannotBeSetIsAnErrorAndNothingIsTyped) {
    clipboard_.put("user text");
    clipboard_.fail_sets("selection refused");
    auto result = paste_text("Hello. ", injecting_, kQuick);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kClipboardFailedMessage);
    EXPECT_TRUE(injector_.strokes().empty());
    EXPECT_EQ(clipboard_.current(), "user text");
    ASSERT_EQ(lines_.errors.size(), 1u);
    EXPECT_EQ(lines_.errors[0], "[quillomat] failed to set clipboard: selection refused");
}

TEST_F(Paste, RefusedKeyLeavesTheTextOnTheClipboardAndSkipsTheRest) {
    keep(false);
    clipboard_.put("user text");
    // The index counts from zero: stroke 0, Ctrl down, goes through and stroke 1, V down, is
    // refused. That is why the record below holds a single stroke.
    injector_.fail_at(1, "XTEST refused the key event");
    auto result = paste_text("Hello. ", injecting_, kQuick);
    ASSERT_TRUE(result);
    // True even though keeping is off: no window got the text, so restoring the old clipboard
    // would lose the dictation.
    EXPECT_TRUE(result->on_clipboard);
    EXPECT_FALSE(result->taken);
    EXPECT_EQ(injector_.strokes(), (std::vector<Stroke>{{Key::left_ctrl, true}}));
    // The modifiers the user was holding are given back on the failure path too.
    EXPECT_EQ(injector_.modifier_restores(), 1);
    EXPECT_EQ(clipboard_.current(), "Hello. ");
    EXPECT_FALSE(injecting_.load());
    ASSERT_EQ(lines_.errors.size(), 1u);
    EXPECT_EQ(lines_.errors[0],
              "[quillomat] paste simulation failed (XTEST refused the key event); transcript left on "
              "clipboard for manual paste");
}

TEST_F(Paste, WhatTheUserCopiesWhileThePasteSettlesIsNotReplacedByTheOldClipboard) {
    keep(false);
    clipboard_.put("user text");
    // The window has fetched the dictation; the user copies something new before the clipboard would come back.
    injector_.set_on_send([&](const Stroke& s) {
        // The release of V is the third of four strokes, so the new content is in place before
        // paste_text gets to its restore.
        if (s.key == Key::v && !s.press) clipboard_.put("copied meanwhile");
    });
    auto result = paste_text("Hello. ", injecting_, kQuick);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->on_clipboard);
    EXPECT_EQ(clipboard_.current(), "copied meanwhile");
    // A restore would have added "user text" as a second entry. Its absence shows that the restore
    // was dropped, not merely overwritten later.
    EXPECT_EQ(clipboard_.history(), std::vector<std::string>{"Hello. "});
}

TEST_F(Paste, ConcurrentPastesTakeTurnsInArrivalOrderAndPutTheUserTextBackEachTime) {
    keep(false);
    clipboard_.put("user text");
    // The first paste holds its turn until the others have queued behind it.
    std::atomic<bool> release_first{false};
    std::atomic<int> entered{0};
    injector_.set_on_send([&](const Stroke& s) {
        if (s.key == Key::left_ctrl && s.press && entered++ == 0) {
            while (!release_first.load()) std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> pastes;
    pastes.emplace_back([&] { (void)paste_text("one ", injecting_, kQuick); });
    ASSERT_TRUE(testing::poll_until(testing::kWorkDeadline, [&] { return entered.load() == 1; }));
    pastes.emplace_back([&] { (void)paste_text("two ", injecting_, kQuick); });
    ASSERT_TRUE(testing::poll_until(testing::kWorkDeadline, [&] { return pastes_in_line() == 2; }));
    pastes.emplace_back([&] { (void)paste_text("three ", injecting_, kQuick); });
    ASSERT_TRUE(testing::poll_until(testing::kWorkDeadline, [&] { return pastes_in_line() == 3; }));
    release_first = true;
    for (auto& t : pastes) t.join();

    const auto history = clipboard_.history();
    EXPECT_EQ(history,
              (std::vector<std::string>{"one ", "user text", "two ", "user text", "three ", "user text"}));
    const auto strokes = injector_.strokes();
    ASSERT_EQ(strokes.size(), 12u);
    for (std::size_t i = 0; i < strokes.size(); ++i)
        EXPECT_EQ(strokes[i], kCtrlV[i % 4]) << i;  // never interleaved
    EXPECT_EQ(clipboard_.current(), "user text");
}

// Whatever the user had on the clipboard comes back whole, every form of it; a clipboard that cannot be read
// has nothing to give back, so the text stays.
TEST_F(Paste, EveryFormTheUserHadComesBack) {
    keep(false);
    using platform::clipboard::Contents;
    // The image data contains a zero byte, at which a string built from the bare literal would
    // end, so its length of 10 is passed explicitly.
    const Contents picture_and_files{{{"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n\0\x01", 10)},
                                      {"text/uri-list", "text/uri-list", 8, "file:///home/u/a.txt\r\n"},
                                      {"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8,
                                       "copy\nfile:///home/u/a.txt"},
                                      {"text/html", "text/html", 8, "<b>rich</b>"}}};
    clipboard_.put_contents(picture_and_files);
    auto result = paste_text("Hello. ", injecting_, kQuick);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->on_clipboard);
    const Contents after = clipboard_.contents();
    // Fatal on a mismatch because the loop below indexes both lists by the same i. The comparison
    // also pins the order of the forms.
    ASSERT_EQ(after.items.size(), picture_and_files.items.size());
    for (std::size_t i = 0; i < after.items.size(); ++i) {
        EXPECT_EQ(after.items[i].target, picture_and_files.items[i].target);
        EXPECT_EQ(after.items[i].data, picture_and_files.items[i].data) << after.items[i].target;
    }

    clipboard_.put("user text");
    // From here on saving the old content fails. That does not stop the paste; it just leaves
    // nothing to restore.
    clipboard_.fail_saves("the owner did not answer");
    result = paste_text("Again. ", injecting_, kQuick);
    ASSERT_TRUE(result);
    // False although the text is still on the clipboard, as for a paste over an empty clipboard
    // with keeping off: the window did take it.
    EXPECT_FALSE(result->on_clipboard);
    EXPECT_EQ(clipboard_.current(), "Again. ");
}

// A window that never takes the text (a terminal whose chord it is not, a window that ignores the keys)
// leaves it on the clipboard, and the answer says so; the user's clipboard is not put back over it.
TEST_F(Paste, TextTheWindowNeverTookStaysOnTheClipboard) {
    keep(false);
    const PasteTiming timing{0ms, 0ms, 20ms, 100ms, 0ms, 200ms};
    struct Case {
        // The cases differ in the injector's window. In the second, a fetch does happen, but under
        // a name other than the foreground's "gedit", so it must count the same as no fetch.
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no window takes it", [&] { injector_.set_window(nullptr, std::nullopt); }},
        // A clipboard manager copies every new content at once; that is no paste.
        {"only another program takes it",
         [&] { injector_.set_window(&clipboard_, "clipboard-manager"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's log is shared by both cases, and the check below wants exactly one
        // matching line from each.
        lines_.infos.clear();
        clipboard_.put("user text");
        c.arrange();
        auto result = paste_text("Hello. ", injecting_, timing);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->on_clipboard);
        EXPECT_FALSE(result->taken);
        EXPECT_EQ(clipboard_.current(), "Hello. ");
        EXPECT_EQ(std::count(lines_.infos.begin(), lines_.infos.end(),
                             "[quillomat] " + std::string(kNotTakenLine)),
                  1);
    }
}

// A window that fetches late (a busy browser) still gets the dictation: the user's clipboard comes back only
// once the window has taken the text and a margin has passed, never on the timer alone.
TEST_F(Paste, UserClipboardComesBackOnlyAfterTheWindowTookTheText) {
    keep(false);
    clipboard_.put("user text");
    // The injector's own window is removed, so that the thread started below is the sole reader
    // and decides when the fetch happens.
    injector_.set_window(nullptr, std::nullopt);
    // The 300 ms fetch lies well beyond the third value, 30 ms, and well within the last, 2000 ms.
    const PasteTiming timing{0ms, 0ms, 30ms, 100ms, 0ms, 2000ms};
    std::optional<std::string> taken;
    std::thread window;
    injector_.set_on_send([&](const Stroke& s) {
        // Reacts to one stroke per paste. Assigning to a std::thread that is still joinable would
        // end the process.
        if (s.key != Key::v || !s.press) return;
        window = std::thread([&] {
            std::this_thread::sleep_for(300ms);  // ten times the restore margin
            // Looks at the clipboard before reporting the fetch, which is the moment at which an
            // early restore would show.
            taken = clipboard_.current();
            clipboard_.fetch("gedit");
        });
    });
    auto result = paste_text("Hello. ", injecting_, timing);
    // The join comes before the checks because taken is a plain variable written by the other
    // thread.
    window.join();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->on_clipboard);
    EXPECT_EQ(taken, "Hello. ");
    EXPECT_EQ(clipboard_.current(), "user text");
}

// A browser fetches the text twice per paste, the second time whenever its page gets round to it; once it has
// been seen doing so, the user's clipboard waits for both fetches.
TEST_F(Paste, ProgramThatFetchesTwiceGetsTheTextBothTimes) {
    keep(false);
    foreground_.set("chromium", "Page");
    injector_.set_window(nullptr, std::nullopt);
    const PasteTiming timing{0ms, 0ms, 30ms, 100ms, 0ms, 2000ms};
    std::vector<std::optional<std::string>> taken;
    std::thread window;
    // Captured by reference, so each round below changes the gap without installing a new
    // callback.
    std::chrono::milliseconds second_after = 60ms;
    injector_.set_on_send([&](const Stroke& s) {
        if (s.key != Key::v || !s.press) return;
        window = std::thread([&] {
            taken.push_back(clipboard_.current());
            clipboard_.fetch("chromium");
            std::this_thread::sleep_for(second_after);
            taken.push_back(clipboard_.current());
            clipboard_.fetch("chromium");
        });
    });
    // The order matters: both rounds use the same program name, so the 60 ms round lets chromium
    // be seen fetching twice before the 400 ms round depends on it.
    for (auto gap : {60ms, 400ms}) {
        SCOPED_TRACE(gap.count());
        second_after = gap;
        taken.clear();
        clipboard_.put("user text");
        auto result = paste_text("Hello. ", injecting_, timing);
        // Besides making taken readable, the join empties the thread object so that the next round
        // can assign to it.
        window.join();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->on_clipboard);
        EXPECT_EQ(taken, (std::vector<std::optional<std::string>>{"Hello. ", "Hello. "}));
        EXPECT_EQ(clipboard_.current(), "user text");
    }
}

// xterm pastes nothing on Ctrl+Shift+V; Shift+Insert pastes its primary selection. The clipboard is left as
// the user had it when xterm took the text, and holds the text when it did not.
TEST_F(Paste, XtermGetsThePrimarySelectionWithShiftInsert) {
    keep(false);
    foreground_.set("xterm", "bash");
    const PasteTiming timing{0ms, 0ms, 10ms, 100ms, 0ms, 200ms};
    const std::vector<Stroke> shift_insert = {
        {Key::left_shift, true}, {Key::insert, true}, {Key::insert, false}, {Key::left_shift, false}};
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "xterm takes it" : "xterm never takes it");
        platform::fake::FakeInjector inj;
        platform::inject::set_injector(&inj);
        platform::fake::FakeClipboard board;
        platform::clipboard::set_clipboard(&board);
        if (takes) inj.set_window(&board, "xterm");
        board.put("user clipboard");
        // The two selections start with different texts, so a mix-up between them would show in
        // the checks below.
        board.put("user selection", platform::clipboard::Selection::primary);
        auto result = paste_text("ls -l", injecting_, timing);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->on_clipboard, !takes);
        EXPECT_EQ(result->taken, takes);
        EXPECT_EQ(inj.strokes(), shift_insert);
        // The primary selection is restored whether or not xterm took the text. Untaken text moves
        // to the ordinary clipboard instead, as the last check shows.
        EXPECT_EQ(board.history(platform::clipboard::Selection::primary),
                  (std::vector<std::string>{"ls -l", "user selection"}));
        EXPECT_EQ(board.current(platform::clipboard::Selection::primary), "user selection");
        EXPECT_EQ(board.current(), takes ? "user clipboard" : "ls -l");
        platform::inject::set_injector(&injector_);
        platform::clipboard::set_clipboard(&clipboard_);
    }
}

// A 600-character title comes back as 511. A missing program and an empty title both come back as
// nothing, so callers have one absent case to handle.
TEST_F(Paste, ForegroundProbesLowerTheNameAndCutTheTitle) {
    foreground_.set("Thunderbird-Bin", std::string(600, 'a'));
    EXPECT_EQ(foreground_process_name(), "thunderbird-bin");
    EXPECT_EQ(foreground_window_title()->size(), 511u);
    foreground_.set(std::nullopt, "");
    EXPECT_EQ(foreground_process_name(), std::nullopt);
    EXPECT_EQ(foreground_window_title(), std::nullopt);
    // A path is reduced to its last component and then lowered, while the title keeps its case.
    foreground_.set("/usr/bin/Code", "Mixed Case Title");
    EXPECT_EQ(foreground_process_name(), "code");
    EXPECT_EQ(foreground_window_title(), "Mixed Case Title");
}

}  // namespace
}  // namespace q::dictation
