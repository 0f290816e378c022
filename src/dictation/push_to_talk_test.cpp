#include "dictation/push_to_talk.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/log.h"
#include "platform/fake/audio.h"
#include "settings/store.h"
#include "support/poll.h"

namespace q::dictation {
namespace {

namespace fs = std::filesystem;
namespace audio = platform::audio;
using platform::keys::Key;
using platform::keys::KeyEvent;
using namespace std::chrono_literals;

// One object takes both the events and the log lines. The mutex is there for the preview test,
// where workers emit from threads of their own.
struct Seen : events::Sink, log::Sink {
    std::mutex mu;
    std::vector<std::string> events;
    std::vector<std::string> lines;
    void emit(std::string_view name, const json::Value& p) override {
        std::lock_guard lock(mu);
        if (name != "recording-state") return;
        // Packs an event into one string that a table can spell out: the state, then ":" and the
        // message, "@" and the program, "=" and the preview text, each only if present. A start in
        // gedit becomes "recording@gedit", a failed microphone "error:no default input device". A
        // program that is present but null reads "@null", which keeps it apart from a missing one.
        std::string e = p["state"].get<std::string>();
        if (p.contains("message")) e += ":" + p["message"].get<std::string>();
        if (p.contains("app"))
            e += "@" + (p["app"].is_null() ? std::string("null") : p["app"].get<std::string>());
        if (p.contains("text")) e += "=" + p["text"].get<std::string>();
        events.push_back(e);
    }
    void line(bool, std::string_view text) override {
        std::lock_guard lock(mu);
        // Cuts the prefix by length without comparing it. A line shorter than the prefix would
        // make substr throw.
        lines.emplace_back(text.substr(std::string_view("[quillomat] ").size()));
    }
};

// One scripted run of the handler: a fake microphone at 16 kHz mono, a clock that moves only when told, the
// flags, and workers that record what they were asked to do instead of starting threads.
class KeyMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp fills in the X characters
        // in place.
        char tmpl[] = "/tmp/q-ptt-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        // The data directory is set before the store is reset and loaded, so the settings come
        // from the empty temporary directory and not from those of the user running the tests.
        settings::reset_store_for_tests();
        settings::load_settings();
        audio::FakeHost::Script script;
        // One channel at 16000 Hz makes lengths easy to work out: 1600 samples are 0.1 s, 8000 are
        // half a second.
        script.device = audio::StreamConfig{1, 16'000, audio::SampleFormat::F32};
        host_.set_script(script);
        audio::set_host(&host_);
        events::set_sink(&seen_);
        log::set_sink(&seen_);
        set_last_dictation_for_tests(std::nullopt);
    }
    void TearDown() override {
        // The machine goes first, so recordings it still holds are closed while the fake host and
        // the sinks are installed. The timers follow, since their closures keep buffers and run
        // flags alive.
        machine_.reset();
        timers_.clear();
        events::set_sink(nullptr);
        log::set_sink(nullptr);
        audio::set_host(nullptr);
        set_last_dictation_for_tests(std::nullopt);
        settings::reset_store_for_tests();
        fs::remove_all(root_);
    }

    void start(bool actions, const std::string& command_key) {
        ASSERT_TRUE(settings::update_settings([&](settings::Settings& s) {
            s.actionsEnabled = actions;
            s.commandKey = command_key;
        }));
        KeyHandlerServices s;
        s.now = [this] { return clock_; };
        s.open_input = [this]() -> Result<MicCapture> {
            if (!mic_error_.empty()) return fail(mic_error_);
            return open_default_input();
        };
        s.dictation_enabled = [this] { return enabled_; };
        s.dictation_paused = [this] { return paused_; };
        s.quality_model_ready = [this] { return quality_; };
        s.foreground_program = [this] { return program_; };
        s.foreground_title = [] { return std::optional<std::string>("Title"); };
        s.live_preview = [this](std::shared_ptr<CaptureBuffer>, std::uint32_t, RunFlag running,
                                std::string label) {
            work_.push_back("preview " + label);
            flags_.push_back(std::move(running));
        };
        s.finish_dictation = [this](FinishedDictation d) {
            std::ostringstream o;
            o << "finish " << d.samples.size() << " " << d.program.value_or("-") << " held="
              << std::chrono::duration_cast<std::chrono::milliseconds>(clock_ - d.pressed).count();
            work_.push_back(o.str());
        };
        s.paste_last = [this](std::string text, std::atomic<bool>&) {
            work_.push_back("paste-last " + text);
        };
        s.enter_command_state = [this](RunFlag running) {
            work_.push_back("command-state");
            flags_.push_back(std::move(running));
        };
        s.command_run = [this](std::vector<float> samples, std::uint32_t, std::atomic<bool>&) {
            work_.push_back("command " + std::to_string(samples.size()));
        };
        s.toggle_meeting = [this] { work_.push_back("meeting"); };
        s.after = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            timers_.push_back({clock_ + delay, std::move(fn)});
        };
        s.mic_work = [this](std::function<void()> work) {
            if (slow_mic_)
                mic_queue_.push_back(std::move(work));
            else
                work();
        };
        machine_ = std::make_unique<PushToTalkState>(injecting_, dictating_, command_key_for(command_key),
                                                     std::move(s));
    }

    // Steps: +key / -key (press / release), *key / ~key (our own synthetic press / release), "feed N" (N
    // samples into the mic), "wait MS" (timers due by then go off), "pause", "resume", "inject", "injected",
    // "mic-fails", "program NAME"; "late MS": the listener reads every later event MS ms after the hands made
    // it (the clock moves on, and its timers go off); "slow-mic": the microphone's work waits until
    // "mic-done" runs it.
    void run(const std::vector<std::string>& steps) {
        for (const std::string& step : steps) {
            std::istringstream in(step);
            std::string verb;
            in >> verb;
            if (verb == "feed") {
                std::size_t n = 0;
                in >> n;
                host_.feed(std::vector<float>(n, 0.1f));
            } else if (verb == "wait") {
                long long ms = 0;
                in >> ms;
                clock_ += std::chrono::milliseconds(ms);
                for (std::size_t i = 0; i < timers_.size(); ++i) {
                    if (timers_[i].first > clock_ || !timers_[i].second) continue;
                    auto fn = std::exchange(timers_[i].second, nullptr);
                    fn();
                }
            } else if (verb == "pause") {
                paused_ = true;
            } else if (verb == "resume") {
                paused_ = false;
            } else if (verb == "inject") {
                injecting_ = true;
            } else if (verb == "injected") {
                injecting_ = false;
            } else if (verb == "late") {
                long long ms = 0;
                in >> ms;
                lag_ += std::chrono::milliseconds(ms);
                run({"wait " + std::to_string(ms)});
            } else if (verb == "slow-mic") {
                slow_mic_ = true;
            } else if (verb == "mic-done") {
                for (auto queued = std::exchange(mic_queue_, {}); auto& work : queued) work();
            } else if (verb == "mic-fails") {
                mic_error_ = "no default input device";
            } else if (verb == "program") {
                std::string name;
                in >> name;
                program_ = name;
            } else {
                KeyEvent e;
                e.press = verb[0] == '+' || verb[0] == '*';
                e.synthetic = verb[0] == '~' || verb[0] == '*';
                e.key = key_named(verb.substr(1));
                if (e.key == Key::other) e.code = 38;
                e.time = static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>((clock_ - lag_).time_since_epoch()).count());
                handle_key_event(*machine_, e);
            }
        }
    }

    // A name not listed becomes Key::other, which is what "c", "s" and "a" in the tables rely on.
    // A misspelt step is not reported either: it plays as an ordinary key.
    static Key key_named(const std::string& n) {
        if (n == "lctrl") return Key::left_ctrl;
        if (n == "rctrl") return Key::right_ctrl;
        if (n == "lshift") return Key::left_shift;
        if (n == "rshift") return Key::right_shift;
        if (n == "lalt") return Key::left_alt;
        if (n == "ralt") return Key::right_alt;
        if (n == "esc") return Key::escape;
        if (n == "v") return Key::v;
        if (n == "m") return Key::m;
        if (n == "pointer") return Key::pointer;
        return Key::other;
    }

    fs::path root_;
    audio::FakeHost host_;
    Seen seen_;
    std::chrono::steady_clock::time_point clock_{std::chrono::seconds(1000)};
    std::chrono::milliseconds lag_{0};
    bool slow_mic_ = false;
    std::vector<std::function<void()>> mic_queue_;
    std::atomic<bool> injecting_{false};
    std::atomic<bool> dictating_{false};
    bool enabled_ = true;
    bool paused_ = false;
    bool quality_ = true;
    std::string mic_error_;
    std::optional<std::string> program_ = "gedit";
    std::vector<std::string> work_;
    std::vector<RunFlag> flags_;  // every run flag handed to a worker, in order
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers_;
    std::unique_ptr<PushToTalkState> machine_;
};

// One row of the table. Rows give the fields by position and may stop early, so most leave the
// last two at their defaults: no dictation running at the end, and log lines not checked.
struct Case {
    const char* name;
    bool actions = true;
    const char* command_key = "right_shift";
    std::vector<std::string> steps;
    std::vector<std::string> events;
    std::vector<std::string> work;
    bool dictating_after = false;
    std::vector<std::string> lines = {"*"};  // the handler's log lines exactly; "*": not checked
};

TEST_F(KeyMachine, EdgeCases) {
    const std::vector<std::string> kNoLines;
    const std::vector<Case> cases = {
        {"plain dictation",
         true,
         "right_shift",
         {"+lctrl", "feed 8000", "wait 1500", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 8000 gedit held=1500"},
         false,
         {"push-to-talk: recording started", "push-to-talk: recording stopped",
          "captured 8000 samples (0.50s @ 16000Hz)"}},
        {"auto-repeat starts one recording",
         true,
         "right_shift",
         {"+lctrl", "+lctrl", "+lctrl", "feed 1600", "wait 400", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 1600 gedit held=400"}},
        {"routing reads the program at the release, the overlay at the press",
         true,
         "right_shift",
         {"+lctrl", "program xterm", "wait 400", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 xterm held=400"}},
        {"release without a press does nothing", true, "right_shift", {"-lctrl"}, {}, {}, false, kNoLines},
        {"esc cancels a dictation",
         true,
         "right_shift",
         {"+lctrl", "feed 1600", "wait 300", "+esc", "-lctrl"},
         {"recording@gedit", "cancelled"},
         {"preview recording"},
         false,
         {"push-to-talk: recording started", "push-to-talk: cancelled"}},
        {"esc before the recording is shown ends it without a word",
         true,
         "right_shift",
         {"+lctrl", "wait 100", "+esc", "-esc", "wait 300", "-lctrl"},
         {},
         {},
         false,
         kNoLines},
        {"esc with nothing running is silent",
         true,
         "right_shift",
         {"+esc", "-esc"},
         {},
         {},
         false,
         kNoLines},
        {"microphone failure keeps the flag until the release",
         true,
         "right_shift",
         {"mic-fails", "+lctrl", "wait 300", "-lctrl"},
         {"error:no default input device"},
         {},
         false,
         {"push-to-talk: recording started", "failed to start recording: no default input device",
          "push-to-talk: recording stopped"}},
        // Shortcuts typed with Left Ctrl.
        {"ctrl+c typed as people do: nothing shown, logged or recognised",
         true,
         "right_shift",
         {"+lctrl", "feed 1600", "wait 120", "+c", "wait 150", "-c", "wait 60", "-lctrl"},
         {},
         {},
         false,
         kNoLines},
        {"a tap of Left Ctrl is no dictation",
         true,
         "right_shift",
         {"+lctrl", "feed 3984", "wait 249", "-lctrl"},
         {},
         {},
         false,
         kNoLines},
        {"a hold of a quarter second is one",
         true,
         "right_shift",
         {"+lctrl", "feed 4000", "wait 250", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 4000 gedit held=250"}},
        {"a key late in the first second ends the recording on show: back to idle",
         true,
         "right_shift",
         {"+lctrl", "wait 999", "+c", "-c", "wait 500", "-lctrl"},
         {"recording@gedit", "idle"},
         {"preview recording"},
         false,
         {"push-to-talk: recording started", "push-to-talk: shortcut, recording dropped"}},
        {"a key after the first second is a stray key: the dictation goes on",
         true,
         "right_shift",
         {"+lctrl", "wait 1000", "+c", "-c"},
         {"recording@gedit"},
         {"preview recording"},
         true},
        {"ctrl+wheel",
         true,
         "right_shift",
         {"+lctrl", "wait 150", "+pointer", "wait 100", "+pointer", "+pointer", "wait 1200", "-lctrl"},
         {},
         {},
         false,
         kNoLines},
        {"ctrl+click with the pointer brought there first",
         true,
         "right_shift",
         {"+lctrl", "wait 1999", "+pointer", "wait 500", "+pointer", "-lctrl"},
         {"recording@gedit", "idle"},
         {"preview recording"}},
        {"a click after two seconds is a stray click",
         true,
         "right_shift",
         {"+lctrl", "wait 2000", "+pointer", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 gedit held=2000"}},
        {"the rest of a shortcut hold starts nothing; the next hold does",
         true,
         "right_shift",
         {"set-last", "+lctrl", "+lalt", "+lctrl", "+rshift", "-rshift", "+lshift", "+v", "+m", "wait 2000",
          "-lctrl", "-lalt", "-lshift", "+lctrl", "wait 300", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 gedit held=300"}},
        {"a shortcut with the microphone failing shows no error",
         true,
         "right_shift",
         {"mic-fails", "+lctrl", "wait 100", "+s", "-s", "wait 400", "-lctrl"},
         {},
         {},
         false,
         kNoLines},
        {"command recording of 0.5 s is transcribed",
         true,
         "right_shift",
         {"+rshift", "feed 8000", "-rshift"},
         {"transcribing"},
         {"command-state", "preview command", "command 8000"}},
        {"command recording of 0.49 s ends idle",
         true,
         "right_shift",
         {"+rshift", "feed 7840", "-rshift"},
         {"idle"},
         {"command-state", "preview command"}},
        {"command key auto-repeat starts one command recording",
         true,
         "right_shift",
         {"+rshift", "+rshift", "feed 8000", "-rshift"},
         {"transcribing"},
         {"command-state", "preview command", "command 8000"}},
        {"command needs the quality model, every press reports",
         true,
         "right_shift",
         {"no-quality", "+rshift", "+rshift", "-rshift"},
         {"error:Voice commands need the accurate writing model",
          "error:Voice commands need the accurate writing model"},
         {}},
        {"left ctrl during a command cancels it and does not dictate; the next press does",
         true,
         "right_shift",
         {"+rshift", "+lctrl", "+lctrl", "wait 400", "-lctrl", "-rshift"},
         {"idle", "recording@gedit", "transcribing"},
         {"command-state", "preview command", "preview recording", "finish 0 gedit held=400"}},
        {"command key during a dictation is ignored and is no shift",
         true,
         "right_shift",
         {"+lctrl", "wait 1200", "+lalt", "+rshift", "+v", "-rshift", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 gedit held=1200"}},
        {"esc cancels a command recording",
         true,
         "right_shift",
         {"+rshift", "feed 9000", "+esc", "-rshift"},
         {"cancelled"},
         {"command-state", "preview command"}},
        {"right shift as command key: V after it cancels the command",
         true,
         "right_shift",
         {"+lalt", "+rshift", "+v"},
         {"idle"},
         {"command-state", "preview command"}},
        {"actions off: right shift is a shift key for the hotkeys",
         false,
         "right_shift",
         {"set-last", "+lalt", "+rshift", "+v", "-v", "-rshift", "+v"},
         {},
         {"paste-last Earlier text. "}},
        {"actions on with right ctrl as command key: left shift still works",
         true,
         "right_ctrl",
         {"set-last", "+lalt", "+rshift", "+v"},
         {},
         {"paste-last Earlier text. "}},
        {"actions off: right ctrl does nothing",
         false,
         "right_ctrl",
         {"+rctrl", "feed 9000", "-rctrl"},
         {},
         {}},
        {"alt+shift+v before any dictation does nothing and logs nothing",
         true,
         "right_shift",
         {"+lalt", "+lshift", "+v"},
         {},
         {},
         false,
         kNoLines},
        {"alt+shift+v during a dictation is ignored",
         true,
         "right_shift",
         {"set-last", "+lctrl", "wait 1200", "+lalt", "+lshift", "+v", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 gedit held=1200"}},
        {"right alt is not alt", true, "right_shift", {"set-last", "+ralt", "+lshift", "+v", "+m"}, {}, {}},
        {"alt released: no hotkey",
         true,
         "right_shift",
         {"set-last", "+lalt", "+lshift", "-lalt", "+v"},
         {},
         {}},
        {"alt+shift+m toggles the meeting", true, "right_shift", {"+lalt", "+lshift", "+m"}, {}, {"meeting"}},
        {"our own synthetic events never reach the machine, nor make a shortcut",
         true,
         "right_shift",
         {"+lctrl", "wait 100", "*lctrl", "*v", "~v", "~lctrl", "feed 100", "wait 300", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 100 gedit held=400"}},
        {"while we type, the user's presses count as ever",
         true,
         "right_shift",
         {"inject", "+lctrl", "wait 400", "-lctrl", "injected"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 gedit held=400"}},
        {"while we type, a shortcut is still a shortcut",
         true,
         "right_shift",
         {"inject", "+lctrl", "wait 100", "+a", "-a", "-lctrl", "injected"},
         {},
         {},
         false,
         kNoLines},
        {"while we type, the release of a held key ends the dictation",
         true,
         "right_shift",
         {"+lctrl", "inject", "wait 400", "-lctrl", "injected"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 gedit held=400"}},
        {"while we type, a held alt is still released",
         true,
         "right_shift",
         {"set-last", "+lalt", "+lshift", "inject", "-lalt", "injected", "+v"},
         {},
         {}},
        {"paused: presses are ignored",
         true,
         "right_shift",
         {"pause", "+lctrl", "wait 400", "-lctrl", "+rshift", "-rshift"},
         {},
         {}},
        {"paused: a release still ends a recording that began before",
         true,
         "right_shift",
         {"+lctrl", "pause", "feed 1600", "+lctrl", "wait 400", "-lctrl", "+lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 1600 gedit held=400"}},
        {"paused: esc still cancels a recording that began before",
         true,
         "right_shift",
         {"+lctrl", "pause", "wait 300", "+esc"},
         {"recording@gedit", "cancelled"},
         {"preview recording"}},
        {"not enabled: everything is dropped",
         true,
         "right_shift",
         {"disable", "+lctrl", "wait 400", "-lctrl", "+esc"},
         {},
         {}},
        // The keys' own times decide, however late the listener reads them.
        {"a tap read late is still a tap",
         true,
         "right_shift",
         {"+lctrl", "wait 120", "late 600", "-lctrl"},
         {"recording@gedit", "idle"},
         {"preview recording"},
         false,
         {"push-to-talk: recording started", "push-to-talk: shortcut, recording dropped"}},
        {"a shortcut's key read late is still a shortcut",
         true,
         "right_shift",
         {"+lctrl", "wait 900", "late 500", "+c", "-c", "-lctrl"},
         {"recording@gedit", "idle"},
         {"preview recording"},
         false,
         {"push-to-talk: recording started", "push-to-talk: shortcut, recording dropped"}},
        {"a hold read late still counts from its press",
         true,
         "right_shift",
         {"late 300", "+lctrl", "wait 260", "-lctrl"},
         {"recording@gedit", "transcribing"},
         {"preview recording", "finish 0 gedit held=260"}},
        // The sound server answers late: the listener goes on, and the recording follows once it has.
        {"a slow microphone holds up no key",
         true,
         "right_shift",
         {"slow-mic", "+lctrl", "wait 300", "-lctrl", "+lctrl", "wait 300", "-lctrl", "feed 800", "mic-done"},
         {"recording@gedit", "recording@gedit", "transcribing", "transcribing"},
         {"finish 0 gedit held=600", "finish 0 gedit held=300"},
         false,
         {"push-to-talk: recording started", "push-to-talk: recording stopped", "push-to-talk: recording started",
          "push-to-talk: recording stopped", "captured 0 samples (0.00s @ 16000Hz)",
          "captured 0 samples (0.00s @ 16000Hz)"}},
        {"a microphone that fails late shows the recording, then the error",
         true,
         "right_shift",
         {"slow-mic", "mic-fails", "+lctrl", "wait 300", "mic-done", "-lctrl"},
         {"recording@gedit", "error:no default input device"},
         {},
         false,
         {"push-to-talk: recording started", "failed to start recording: no default input device",
          "push-to-talk: recording stopped"}},
        {"a command microphone that fails shows its error once, and the release ends it silently",
         true,
         "right_shift",
         {"slow-mic", "mic-fails", "+rshift", "+rshift", "mic-done", "+rshift", "-rshift", "mic-done"},
         {"error:no default input device"},
         {"command-state"},
         false,
         {"failed to start command recording: no default input device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh world per case.
        TearDown();
        SetUp();
        work_.clear();
        flags_.clear();
        seen_.events.clear();
        seen_.lines.clear();
        enabled_ = true;
        paused_ = false;
        quality_ = true;
        injecting_ = false;
        dictating_ = false;
        mic_error_.clear();
        program_ = "gedit";
        lag_ = {};
        slow_mic_ = false;
        mic_queue_.clear();
        start(c.actions, c.command_key);
        std::vector<std::string> steps;
        for (const auto& s : c.steps) {
            if (s == "no-quality")
                quality_ = false;
            else if (s == "disable")
                enabled_ = false;
            else if (s == "set-last")
                set_last_dictation_for_tests("Earlier text. ");
            else
                steps.push_back(s);
        }
        run(steps);
        EXPECT_EQ(seen_.events, c.events);
        EXPECT_EQ(work_, c.work);
        EXPECT_EQ(dictating_.load(), c.dictating_after);
        if (c.lines != std::vector<std::string>{"*"}) {
            EXPECT_EQ(seen_.lines, c.lines);
        }
        EXPECT_EQ(host_.live_streams(), c.dictating_after ? 1 : 0) << "a stream was left running";
    }
}

// Each worker (preview, command-state timer) watches the flag of its own recording: once that recording ends,
// a later recording raising the same state must not bring the ended one's workers back to life.
TEST_F(KeyMachine, WorkersFollowTheirOwnRecordingAlone) {
    // Flags are listed in the order in which they reached the workers, so one recording may fill
    // several places.
    struct FlagCase {
        const char* name;
        std::vector<std::string> steps;
        std::vector<bool> running;  // each flag handed to a worker, in order, after the steps
    };
    // In the first row the hold passes 250 ms, so the preview receives the first flag; the release
    // lowers it, and the second press raises a new one, giving false, true. The "wait 300" steps
    // are needed because a dictation hands out its flag only when its timer goes off. In the last
    // row the first "+lctrl" cancels the command, whose two entries turn false, and the second one
    // starts the dictation.
    const std::vector<FlagCase> cases = {
        {"released then pressed again",
         {"+lctrl", "wait 300", "-lctrl", "+lctrl", "wait 300"},
         {false, true}},
        {"cancelled then pressed again", {"+lctrl", "wait 300", "+esc", "+lctrl", "wait 300"}, {false, true}},
        {"auto-repeat keeps the one recording", {"+lctrl", "+lctrl", "wait 300"}, {true}},
        // The command-state timer and the command preview share their recording's flag.
        {"command ended then started again",
         {"+rshift", "feed 8000", "-rshift", "+rshift"},
         {false, false, true, true}},
        {"command cancelled by left ctrl, then a dictation",
         {"+rshift", "+lctrl", "+lctrl", "wait 300"},
         {false, false, true}},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        flags_.clear();
        // Work and events are not cleared, as this test compares flags alone.
        dictating_ = false;
        start(true, "right_shift");
        run(c.steps);
        // Read while the machine still exists; destroying it lowers the flags of running
        // recordings and would turn each true into false.
        std::vector<bool> running;
        for (const RunFlag& f : flags_) running.push_back(f->load());
        EXPECT_EQ(running, c.running);
    }
}

// The listener's state goes away when the listener ends (the display closed); the workers it started still
// hold their flags, which now say their recordings are over.
TEST_F(KeyMachine, ListenerEndingEndsItsRecordingsForTheirWorkers) {
    start(true, "right_shift");
    run({"+rshift"});
    // A command hands out its flag twice at once, to the command-state worker and to the preview,
    // without waiting for a timer.
    ASSERT_EQ(flags_.size(), 2u);
    // Stands in for the listener's return, where the state is destroyed at the end of its
    // function.
    machine_.reset();
    for (const RunFlag& f : flags_) {
        EXPECT_FALSE(f->load());
        // Both entries of flags_ point to one atomic, so two owners remain. A third would mean
        // that something besides the workers still held it.
        EXPECT_EQ(f.use_count(), 2) << "only the workers hold the flag now";
    }
    // The same for a dictation. The old flags are cleared before the key is played, so that
    // flags_[0] below belongs to this recording.
    start(true, "right_shift");
    flags_.clear();
    // The wait passes the 250 ms mark; without it the preview would not have been given a flag to
    // check.
    run({"+lctrl", "wait 300"});
    ASSERT_EQ(flags_.size(), 1u);
    machine_.reset();
    EXPECT_FALSE(flags_[0]->load());
    // Destroying the state destroyed its capture too, and with it the stream.
    EXPECT_EQ(host_.live_streams(), 0);
}

// The real preview worker: a recognition still running when Left Ctrl is let go and pressed again finishes
// into the next recording, and its text must not be shown there.
TEST_F(KeyMachine, PreviewOfAnEndedRecordingNeverShowsInTheNext) {
    std::mutex mu;
    std::condition_variable cv;
    bool first_called = false, first_go = false;
    int calls = 0;
    DictationServices ds;
    ds.preview_timing = PreviewTiming{0ms, 1ms, 1ms};
    ds.preview = [&](std::span<const float>, std::uint32_t) -> Result<std::string> {
        std::unique_lock lock(mu);
        if (calls++ == 0) {
            first_called = true;
            cv.notify_all();
            cv.wait_for(lock, q::testing::kWorkDeadline, [&] { return first_go; });
            return std::string("words of the first recording");
        }
        return std::string("words of the second recording");
    };
    install_dictation_services(ds);
    start(true, "right_shift");
    std::vector<std::thread> previews;
    std::atomic<int> ended{0};
    machine_->services.live_preview = [&](std::shared_ptr<CaptureBuffer> b, std::uint32_t rate, RunFlag running,
                                          std::string label) {
        previews.emplace_back([b, rate, running, label, &ended] {
            run_live_transcription(b, rate, *running, label);
            ++ended;
        });
    };
    run({"+lctrl", "feed 16000", "wait 300"});
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, q::testing::kWorkDeadline, [&] { return first_called; }));
    }
    run({"-lctrl", "+lctrl", "feed 16000", "wait 300"});
    {
        std::lock_guard lock(mu);
        first_go = true;
    }
    cv.notify_all();
    // The first recording's worker ends on its own while the second recording is still held.
    EXPECT_TRUE(q::testing::poll_until(q::testing::kWorkDeadline, [&] { return ended.load() == 1; }));
    run({"-lctrl"});
    for (auto& t : previews) t.join();
    install_dictation_services({});
    std::lock_guard lock(seen_.mu);
    EXPECT_EQ(std::count(seen_.events.begin(), seen_.events.end(), "recording=words of the first recording"), 0)
        << "the first recording's words were shown in the second";
    ASSERT_GE(seen_.events.size(), 3u);
    const std::vector<std::string> head(seen_.events.begin(), seen_.events.begin() + 3);
    EXPECT_EQ(head, (std::vector<std::string>{"recording@gedit", "transcribing", "recording@gedit"}));
}

// Checks the mapping alone: only the exact, lower-case "right_ctrl" selects Right Ctrl, and
// anything else, such as "RIGHT_CTRL", falls back to Right Shift instead of failing.
TEST_F(KeyMachine, CommandKeyIsFixedWhenTheListenerStarts) {
    EXPECT_EQ(command_key_for("right_ctrl"), Key::right_ctrl);
    EXPECT_EQ(command_key_for("right_shift"), Key::right_shift);
    EXPECT_EQ(command_key_for("RIGHT_CTRL"), Key::right_shift);
    EXPECT_EQ(command_key_for(""), Key::right_shift);
}

}  // namespace
}  // namespace q::dictation
