#include "dictation/pipeline.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/log.h"
#include "platform/fake/desktop.h"
#include "settings/store.h"
#include "support/poll.h"

namespace q::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Receives both events and log lines, and locks for each because detached workers can report at
// the same time.
struct World : events::Sink, log::Sink {
    std::mutex mu;
    std::vector<json::Value> events;
    std::vector<std::string> out, err;
    void emit(std::string_view name, const json::Value& p) override {
        std::lock_guard lock(mu);
        // Events under other names are dropped, so the counts in the tests are counts of recording
        // states.
        if (name == "recording-state") events.push_back(p);
    }
    // Cuts off as many characters as the prefix has, without checking that they match. A line
    // shorter than that would make substr throw.
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mu);
        (is_error ? err : out).emplace_back(text.substr(std::string_view("[quillomat] ").size()));
    }
    std::vector<std::string> states() {
        std::lock_guard lock(mu);
        std::vector<std::string> s;
        for (const auto& e : events) s.push_back(e["state"].get<std::string>());
        return s;
    }
};

// Services, sinks and backends are process-wide, and the installed lambdas capture this fixture. A
// test must therefore wait for its detached work before it returns.
class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/q-pipeline-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        ::unsetenv("QUILLOMAT_POLISH_MODE");
        settings::reset_store_for_tests();
        settings::load_settings();
        ASSERT_TRUE(
            settings::update_settings([](settings::Settings& s) { s.keepTranscriptOnClipboard = false; }));
        platform::inject::set_injector(&injector_);
        platform::clipboard::set_clipboard(&clipboard_);
        platform::foreground::set_probe(&foreground_);
        // The window has no program name, and foreground_ is not given one either. The program
        // passed to dictation() therefore selects the formatting but not the keys.
        injector_.set_window(&clipboard_, std::nullopt);
        clipboard_.put("user text");
        events::set_sink(&world_);
        log::set_sink(&world_);
        set_last_dictation_for_tests(std::nullopt);
        DictationServices s;
        s.transcribe = [this](std::vector<float> samples, std::uint32_t rate) -> Result<std::string> {
            std::lock_guard lock(mu_);
            heard_.push_back({samples.size(), rate});
            // Without a scripted answer the run ends as a recognition failure; calling front() on
            // an empty queue would be undefined.
            if (answers_.empty()) return fail("no scripted answer");
            auto a = answers_.front();
            answers_.pop_front();
            return a;
        };
        s.log_dictation = [this](DictationRecord r) {
            std::lock_guard lock(mu_);
            logged_.push_back(std::move(r));
        };
        s.paste = PasteTiming{0ms, 0ms, 0ms, 100ms};
        install_dictation_services(s);
    }
    void TearDown() override {
        // Installing empty services drops the lambdas that point into this fixture before its
        // members go away.
        install_dictation_services({});
        events::set_sink(nullptr);
        log::set_sink(nullptr);
        platform::inject::set_injector(nullptr);
        platform::clipboard::set_clipboard(nullptr);
        platform::foreground::set_probe(nullptr);
        set_last_dictation_for_tests(std::nullopt);
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }
    void answer(Result<std::string> a) {
        std::lock_guard lock(mu_);
        answers_.push_back(std::move(a));
    }
    // The default of 32,000 samples at 16,000 Hz is 2 s of sound, which agrees with the key press
    // being set 2 s in the past.
    FinishedDictation dictation(std::optional<std::string> program, std::size_t n = 32'000) {
        FinishedDictation d;
        d.samples.assign(n, 0.2f);
        d.sampleRate = 16'000;
        d.seconds = static_cast<float>(n) / 16'000.0f;
        d.program = std::move(program);
        d.title = "Window";
        d.pressed = std::chrono::steady_clock::now() - 2s;
        d.injecting = &injecting_;
        return d;
    }

    fs::path root_;
    platform::fake::FakeInjector injector_;
    platform::fake::FakeClipboard clipboard_;
    platform::fake::FakeForeground foreground_;
    World world_;
    std::atomic<bool> injecting_{false};
    // Guards the script and the two records below it, which the services touch from worker
    // threads.
    std::mutex mu_;
    std::deque<Result<std::string>> answers_;
    std::vector<std::pair<std::size_t, std::uint32_t>> heard_;
    std::vector<DictationRecord> logged_;
};

// The leading space of the transcript survives into the events, the clipboard and the last text,
// so nothing on this path may trim.
TEST_F(Pipeline, RawDictationIsPastedAsHeardWithoutASpace) {
    answer(std::string(" list the files"));
    run_dictation_pipeline(dictation("xterm"));
    EXPECT_EQ(world_.states(), (std::vector<std::string>{"pasting", "copied"}));
    EXPECT_EQ(world_.events[0]["text"], " list the files");
    // Compares the whole object, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(
        world_.events[1],
        json::parse_strict(R"({"state":"copied","text":" list the files","onClipboard":false})").value());
    EXPECT_EQ(clipboard_.history(), (std::vector<std::string>{" list the files", "user text"}));
    EXPECT_EQ(last_dictation(), " list the files");
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].raw, " list the files");
    EXPECT_EQ(logged_[0].app, "xterm");
    // The recogniser was given the samples by move, so a full count here shows that the log got a
    // separate copy.
    EXPECT_EQ(logged_[0].samples.size(), 32'000u);
    EXPECT_EQ(heard_, (std::vector<std::pair<std::size_t, std::uint32_t>>{{32'000, 16'000}}));
}

// "copied" says "on the clipboard" only when the window did not take the text: the user is asked to paste
// only then, whether or not the setting also keeps the text on the clipboard.
TEST_F(Pipeline, CopiedSaysOnClipboardOnlyWhenTheWindowDidNotTakeTheText) {
    struct Case {
        bool keep;
        bool window_takes;
        bool on_clipboard;
    };
    const Case cases[] = {
        {true, true, false}, {false, true, false}, {true, false, true}, {false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keep ? "kept" : "not kept") +
                     (c.window_takes ? ", taken" : ", not taken"));
        ASSERT_TRUE(
            settings::update_settings([&](settings::Settings& s) { s.keepTranscriptOnClipboard = c.keep; }));
        injector_.set_window(c.window_takes ? &clipboard_ : nullptr, std::nullopt);
        // Replaces the fixture's services for each case with ones that always hear "hi" and have
        // no learning log, so this also covers a run without one.
        DictationServices s;
        s.transcribe = [](std::vector<float>, std::uint32_t) -> Result<std::string> {
            return std::string("hi");
        };
        s.paste = PasteTiming{0ms, 0ms, 0ms, 100ms, 0ms, 50ms};
        install_dictation_services(s);
        world_.events.clear();
        run_dictation_pipeline(dictation("gedit"));
        ASSERT_EQ(world_.states(), (std::vector<std::string>{"pasting", "copied"}));
        EXPECT_EQ(world_.events[1]["onClipboard"], c.on_clipboard);
    }
}

TEST_F(Pipeline, LightDictationGetsItsTrailingSpaceEverywhereButTheEvents) {
    answer(std::string("so um we ship it today"));
    run_dictation_pipeline(dictation("gedit"));
    ASSERT_EQ(world_.states(), (std::vector<std::string>{"pasting", "copied"}));
    const std::string formatted = world_.events[1]["text"];
    EXPECT_FALSE(formatted.empty());
    EXPECT_EQ(world_.events[0]["text"], formatted);
    EXPECT_EQ(formatted.find("um"), std::string::npos) << formatted;  // the light clean-up ran
    // The first entry is the dictation itself; the restored user text comes after it.
    EXPECT_EQ(clipboard_.history()[0], formatted + " ");
    EXPECT_EQ(last_dictation(), formatted + " ");
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].formatted, formatted);
    EXPECT_EQ(logged_[0].pasted, formatted + " ");
    EXPECT_EQ(logged_[0].raw, "so um we ship it today");
}

TEST_F(Pipeline, TimingLineCarriesTheSixFiguresInOrder) {
    answer(std::string("hello"));
    FinishedDictation d = dictation("xterm");
    d.seconds = 1.2996f;
    run_dictation_pipeline(std::move(d));
    std::lock_guard lock(world_.mu);
    ASSERT_EQ(world_.out.size(), 1u);
    std::smatch m;
    const std::regex re(
        R"(timing: record=(\d+)ms transcribe=\d+ms format=\d+ms inject=\d+ms release_to_paste=\d+ms ctrl_down_to_paste=(\d+)ms)");
    ASSERT_TRUE(std::regex_match(world_.out[0], m, re)) << world_.out[0];
    EXPECT_EQ(m[1], "1300");  // rounded, not truncated
    // The press was set 2 s before the run started, so the figure cannot be lower, while its exact
    // value depends on how fast the run was.
    EXPECT_GE(std::stoll(m[2]), 2000);
}

TEST_F(Pipeline, NothingToPasteEndsLikeSilence) {
    struct Case {
        const char* name;
        Result<std::string> transcript;
        std::string state_message;
        std::vector<std::string> out, err;
    };
    // The second case is not blank when recognised. It turns blank in formatting, so it reaches
    // the later of the two checks, and the result must look the same as for the first.
    const std::vector<Case> cases = {
        {"blank transcript", std::string(" \n\t "), "No speech detected", {"no speech detected"}, {}},
        {"formatting leaves nothing", std::string("um uh"), "No speech detected", {"no speech detected"}, {}},
        {"recognition failed",
         fail("transcription timed out"),
         "transcription timed out",
         {},
         {"transcription failed: transcription timed out"}},
    };
    for (const Case& c : cases) {
        world_.events.clear();
        world_.out.clear();
        world_.err.clear();
        // A known earlier text makes it visible if a run that pastes nothing overwrites or clears
        // it.
        set_last_dictation_for_tests("Earlier. ");
        answer(c.transcript);
        run_dictation_pipeline(dictation("gedit"));
        ASSERT_EQ(world_.events.size(), 1u) << c.name;
        EXPECT_EQ(world_.events[0], json::Value({{"state", "error"}, {"message", c.state_message}}))
            << c.name;
        EXPECT_EQ(world_.out, c.out) << c.name;
        EXPECT_EQ(world_.err, c.err) << c.name;
        EXPECT_TRUE(clipboard_.history().empty()) << c.name;
        EXPECT_EQ(clipboard_.current(), "user text") << c.name;
        EXPECT_TRUE(injector_.strokes().empty()) << c.name;
        EXPECT_EQ(last_dictation(), "Earlier. ") << c.name;
        EXPECT_TRUE(logged_.empty()) << c.name;
    }
}

// The pasting state goes out before the clipboard is touched, so the failure shows as a second
// state after it. The last text and the learning log stay as they were.
TEST_F(Pipeline, ClipboardFailureIsAnErrorNeverCopied) {
    clipboard_.fail_sets("no owner");
    set_last_dictation_for_tests("Earlier. ");
    answer(std::string("hello"));
    run_dictation_pipeline(dictation("xterm"));
    EXPECT_EQ(world_.states(), (std::vector<std::string>{"pasting", "error"}));
    EXPECT_EQ(world_.events[1]["message"], std::string(kClipboardFailedMessage));
    EXPECT_EQ(last_dictation(), "Earlier. ");
    EXPECT_TRUE(logged_.empty());
}

TEST_F(Pipeline, TwoDictationsFinishedBackToBackBothLandOnce) {
    answer(std::string("first"));
    answer(std::string("second"));
    spawn_dictation_finish(dictation("xterm"));
    spawn_dictation_finish(dictation("xterm"));
    ASSERT_TRUE(testing::poll_until(testing::kWorkDeadline, [&] { return world_.states().size() == 4; }));
    // Each detached run logs its dictation after reporting it copied; the fixture's log must outlive both.
    ASSERT_TRUE(testing::poll_until(testing::kWorkDeadline, [&] {
        std::lock_guard lock(mu_);
        return logged_.size() == 2;
    }));
    auto history = clipboard_.history();
    std::sort(history.begin(), history.end());
    EXPECT_EQ(history, (std::vector<std::string>{"first", "second", "user text", "user text"}));
    EXPECT_EQ(injector_.strokes().size(), 8u);
    EXPECT_EQ(clipboard_.current(), "user text");
}

TEST_F(Pipeline, PasteLastTypesTheTextAgainSilently) {
    run_paste_last("Again. ", injecting_);
    EXPECT_TRUE(world_.events.empty());
    EXPECT_EQ(clipboard_.history(), (std::vector<std::string>{"Again. ", "user text"}));
    EXPECT_EQ(injector_.strokes().size(), 4u);
    // Pasting again does not count as a dictation, so the last text stays unset.
    EXPECT_EQ(last_dictation(), std::nullopt);
}

// Runs the preview loop on a buffer that does not grow, so what it emits depends on the
// recogniser's answers alone.
class LivePreview : public Pipeline {
  protected:
    void preview(std::function<Result<std::string>(std::span<const float>)> recogniser, std::size_t samples) {
        DictationServices s;
        // The recogniser is copied into the service, but what it captured by reference still
        // belongs to the test, which has to stay in scope while the loop runs.
        s.preview = [recogniser](std::span<const float> x, std::uint32_t) { return recogniser(x); };
        // No first wait and 1 ms for the others, so the loop goes round quickly.
        s.preview_timing = PreviewTiming{0ms, 1ms, 1ms};
        install_dictation_services(s);
        buffer_ = std::make_shared<CaptureBuffer>();
        buffer_->samples.assign(samples, 0.1f);
    }
    std::shared_ptr<CaptureBuffer> buffer_;
    std::atomic<bool> running_{true};
};

TEST_F(LivePreview, EmitsOnlyChangedTextsAndStopsWithTheFlag) {
    // The first text is emitted. The second is the same once trimmed, the third is blank and is
    // skipped, the fourth is new and is emitted, and the fifth repeats it.
    std::deque<std::string> texts = {"hello", " hello ", "", "hello world", "hello world"};
    std::vector<std::size_t> sizes;
    preview(
        [&](std::span<const float> x) -> Result<std::string> {
            sizes.push_back(x.size());
            if (texts.empty()) {
                // Clears the flag during recognition and still returns a text, so the loop's check
                // after recognising has to discard it.
                running_ = false;
                return std::string("after the release");
            }
            auto t = texts.front();
            texts.pop_front();
            return t;
        },
        16'000 * 25);
    // Runs on the test's own thread and returns once the script is used up, so the events can be
    // read afterwards without a lock.
    run_live_transcription(buffer_, 16'000, running_, "recording");
    std::vector<std::string> seen;
    for (const auto& e : world_.events)
        seen.push_back(e["state"].get<std::string>() + ":" + e["text"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"recording:hello", "recording:hello world"}));
    // Only the last 20 s are recognised.
    for (std::size_t n : sizes) EXPECT_EQ(n, 16'000u * 20);
}

// At 16,000 Hz the limit of 0.8 s is 12,800 samples; the buffer holds one fewer.
TEST_F(LivePreview, ShortAudioIsNeverRecognised) {
    int calls = 0;
    preview(
        [&](std::span<const float>) -> Result<std::string> {
            ++calls;
            return std::string("x");
        },
        12'799);
    // The recogniser is not called here, so it cannot end the loop. Another thread clears the flag
    // after 30 ms, which leaves time for many rounds of the 1 ms wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        running_ = false;
    });
    run_live_transcription(buffer_, 16'000, running_, "command");
    stopper.join();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(world_.events.empty());
}

}  // namespace
}  // namespace q::dictation
