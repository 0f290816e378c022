#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "shell/call_limits.h"

namespace q::shell {
namespace {

using namespace std::chrono_literals;

// How long a test waits for a call's answer, or a body for the call it waits on: a minute holds in the
// slowest build on a busy machine, and a test that passes waits only as long as the work takes.
constexpr std::chrono::milliseconds kWorkDeadline = 60s;

// A main loop of our own: posted tasks wait here until the test runs them.
struct FakeHost {
    // Guards posted alone, since post may be called from any thread. The other lists are filled
    // and read without a lock, so the host functions that fill them have to run on the test's
    // thread.
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::vector<std::string> opened;
    std::vector<std::vector<std::filesystem::path>> revealed;
    // The process id keeps test processes running at the same time apart, and the object's address
    // keeps apart two FakeHosts alive in one process. The folder is not created here; a test that
    // needs it makes it.
    std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("quillomat-bridge-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));

    // The functions capture this, so the FakeHost must stay where it is and outlive the Bridge
    // that holds them.
    BridgeHost host() {
        BridgeHost h;
        h.post = [this](std::function<void()> fn) {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(fn));
        };
        h.run_script = [this](const std::string& w, const std::string& s) {
            scripts.emplace_back(w, s);
            return true;
        };
        h.open_url = [this](const std::string& url) -> Status {
            opened.push_back(url);
            return {};
        };
        h.reveal_items = [this](const std::vector<std::filesystem::path>& items,
                                std::function<void(Status)> done) {
            revealed.push_back(items);
            // Reports success before reveal_items returns, the earliest moment the interface
            // allows, so the bridge must cope with done running inside its own call.
            done({});
        };
        h.reveal_root = [this]() -> std::optional<std::filesystem::path> { return data; };
        h.window_title = [](const std::string& w) -> std::optional<std::string> {
            // A window without a title gives nullopt; here that is each window but "main".
            return w == "main" ? std::optional<std::string>("Quillomat") : std::nullopt;
        };
        h.windows = {"main", "manager"};
        h.app_name = "Quillomat";
        h.app_version = "0.1.16";
        h.app_identifier = "com.quillomat.app";
        // The tests about slow calls count on exactly two: one worker can be held while the other
        // runs a later call, and holding both fills the pool.
        h.workers = 2;
        return h;
    }

    // Runs posted tasks until `done` holds or the deadline passes.
    template <typename Pred>
    bool pump_until(Pred done, std::chrono::milliseconds limit = kWorkDeadline) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::vector<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                batch.swap(posted);
            }
            for (auto& fn : batch) fn();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

// What became of one call. It is shared between the test and the reply, so it can still be read
// after the bridge has destroyed the reply. Counting answers, and not just storing the last, is
// what shows a second one.
struct Answer {
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
    int answers = 0;
    std::thread::id thread;
    bool done() const { return answers > 0; }
};

// Copies the text it is given into the shared Answer and notes the thread it was called on, so a
// test can check where the answer was delivered as well as what it said.
struct RecordingReply final : platform::Reply {
    std::shared_ptr<Answer> answer;
    explicit RecordingReply(std::shared_ptr<Answer> a) : answer(std::move(a)) {}
    void resolve(const std::string& json) override {
        answer->resolved = json;
        ++answer->answers;
        answer->thread = std::this_thread::get_id();
    }
    void reject(const std::string& message) override {
        answer->rejected = message;
        ++answer->answers;
        answer->thread = std::this_thread::get_id();
    }
};

// The order of the members matters: fake is built before bridge takes its functions and destroyed
// after bridge, whose host functions point into it.
struct BridgeTest : ::testing::Test {
    FakeHost fake;
    Bridge bridge{fake.host()};

    // Runs for tests that never made the folder too; remove_all takes a missing path as nothing to
    // do. It removes a symbolic link itself and does not follow it, so the link to /etc made by
    // the reveal test leaves /etc alone.
    void TearDown() override { std::filesystem::remove_all(fake.data); }

    // How the call was refused; "resolved" when it was not.
    std::string refusal(const std::string& window, const std::string& cmd, std::optional<std::string> args) {
        // Looks at the rejection alone. A call that gets no answer in time is reported by call(),
        // not by the text returned here.
        auto a = call(window, cmd, std::move(args));
        return a->rejected.value_or("resolved");
    }

    // Sends one call and pumps until it is answered, so two uses in a row are never in flight
    // together. Passing nullopt as args stands for a call whose body was raw bytes.
    std::shared_ptr<Answer> call(const std::string& window, const std::string& cmd,
                                 std::optional<std::string> args = "{}") {
        auto answer = std::make_shared<Answer>();
        bridge.handle_call({window, cmd, std::move(args), std::make_unique<RecordingReply>(answer)});
        // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(fake.pump_until([&] { return answer->done(); })) << cmd << " was never answered";
        return answer;
    }
};

TEST_F(BridgeTest, CommandBodiesRunOffTheMainThreadAndAnswerOnIt) {
    std::thread::id body_thread;
    register_command("test_echo", [&](const CommandCall& c) -> Result<json::Value> {
        // Written on a worker and read by the test after the answer, which has passed through the
        // locked queue in between, so the two accesses do not race.
        body_thread = std::this_thread::get_id();
        return json::Value{{"window", c.window}, {"args", *c.args}};
    });
    auto a = call("manager", "test_echo", R"({"x":[1,"two"]})");
    ASSERT_TRUE(a->resolved);
    // "window" comes before "args", the order in which the body gave them, so the written JSON is
    // expected to keep insertion order and not sort its keys.
    EXPECT_EQ(*a->resolved, R"({"window":"manager","args":{"x":[1,"two"]}})");
    EXPECT_NE(body_thread, std::this_thread::get_id());
    // The test thread is the one that pumps, so this holds only if the answer was posted to the
    // main loop and not given straight from the worker.
    EXPECT_EQ(a->thread, std::this_thread::get_id());
}

// Two calls a window sends back to back are applied in that order, even when the first body is slow, while
// a call of another window runs meanwhile.
TEST_F(BridgeTest, OneWindowsCallsApplyInOrderWhileOtherWindowsGoOn) {
    std::mutex mu;
    std::condition_variable cv;
    bool other_window_ran = false;
    std::vector<std::string> applied;
    register_command("test_apply", [&](const CommandCall& c) -> Result<json::Value> {
        const std::string tag = c.window + ":" + c.args->at("v").get<std::string>();
        std::unique_lock lock(mu);
        if (tag == "main:first") cv.wait_for(lock, kWorkDeadline, [&] { return other_window_ran; });
        if (c.window == "manager") other_window_ran = true;
        applied.push_back(tag);
        cv.notify_all();
        return json::Value(nullptr);
    });
    std::vector<std::shared_ptr<Answer>> answers;
    for (auto [window, v] : {std::pair{"main", "first"}, {"main", "second"}, {"manager", "other"}}) {
        answers.push_back(std::make_shared<Answer>());
        bridge.handle_call({window, "test_apply", std::string(R"({"v":")") + v + "\"}",
                            std::make_unique<RecordingReply>(answers.back())});
    }
    ASSERT_TRUE(fake.pump_until([&] {
        for (const auto& a : answers)
            if (!a->done()) return false;
        return true;
    }));
    std::lock_guard lock(mu);
    EXPECT_EQ(applied, (std::vector<std::string>{"manager:other", "main:first", "main:second"}));
}

// A slow call that changes nothing still waits for the window's earlier calls, but the calls after it need not
// wait for it to end.
TEST_F(BridgeTest, ASlowCallThatChangesNothingHoldsUpNoLaterCall) {
    std::mutex mu;
    std::condition_variable cv;
    bool later_ran = false;
    std::vector<std::string> applied;
    register_command("test_set", [&](const CommandCall& c) -> Result<json::Value> {
        std::lock_guard lock(mu);
        applied.push_back(c.args->at("v").get<std::string>());
        if (applied.back() == "later") later_ran = true;
        cv.notify_all();
        return json::Value(nullptr);
    });
    register_command(
        "test_slow_read",
        [&](const CommandCall&) -> Result<json::Value> {
            std::unique_lock lock(mu);
            applied.push_back("read");
            // Ends only once the call sent after it has run.
            cv.wait_for(lock, kWorkDeadline, [&] { return later_ran; });
            return json::Value(later_ran);
        },
        CallOrder::start_only);
    std::vector<std::shared_ptr<Answer>> answers;
    for (auto [cmd, args] : {std::pair{"test_set", R"({"v":"earlier"})"}, {"test_slow_read", "{}"},
                             {"test_set", R"({"v":"later"})"}}) {
        answers.push_back(std::make_shared<Answer>());
        bridge.handle_call({"manager", cmd, std::string(args), std::make_unique<RecordingReply>(answers.back())});
    }
    ASSERT_TRUE(fake.pump_until([&] {
        for (const auto& a : answers)
            if (!a->done()) return false;
        return true;
    }));
    EXPECT_EQ(answers[1]->resolved.value_or(""), "true") << "the later call waited for the slow one";
    std::lock_guard lock(mu);
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[0], "earlier") << "the slow call started before the call sent ahead of it ended";
}

TEST_F(BridgeTest, FailuresAndUnknownNamesRejectWithTheirText) {
    register_command("test_fails", [](const CommandCall&) -> Result<json::Value> {
        return fail("Meeting summaries need the accurate writing model");
    });
    struct Case {
        std::string name;
        std::string text;
    };
    // Names are matched exactly, with no folding of case and no trimming: " test_fails" is
    // unknown, and its message has two spaces, one from the text and one from the name.
    const std::vector<Case> cases = {
        {"test_fails", "Meeting summaries need the accurate writing model"},
        {"no_such_command", "Command no_such_command not found"},
        {"TEST_FAILS", "Command TEST_FAILS not found"},
        {" test_fails", "Command  test_fails not found"},
    };
    for (const Case& c : cases) {
        auto a = call("main", c.name);
        EXPECT_FALSE(a->resolved) << c.name;
        EXPECT_EQ(a->rejected.value_or(""), c.text);
    }
}

TEST_F(BridgeTest, RawBytesReachTheBodyAsNoArguments) {
    bool saw_bytes = false;
    register_command("test_bytes", [&](const CommandCall& c) -> Result<json::Value> {
        // Raw bytes do not stop the command from running; it sees an empty optional, so a body
        // that uses *c.args must know that its callers send JSON.
        saw_bytes = !c.args.has_value();
        return json::Value(nullptr);
    });
    auto a = call("main", "test_bytes", std::nullopt);
    // A null result is still an answer, written as the JSON text null, which is different from
    // resolved being empty.
    EXPECT_EQ(a->resolved.value_or(""), "null");
    EXPECT_TRUE(saw_bytes);
}

TEST_F(BridgeTest, AResponderAnswersOnce) {
    // This form of registration hands the body the Responder itself, so the body can try to answer
    // more than once; the result-returning form answers by its single return value.
    register_command_handler("test_twice", [](const CommandCall&, Responder r) {
        r.resolve(json::Value(1));
        r.reject("late");
        r.resolve(json::Value(2));
    });
    auto a = call("main", "test_twice");
    // The condition never holds, so this pumps for the full 50 ms. A second or third answer posted
    // late would run here and be counted.
    fake.pump_until([] { return false; }, 50ms);
    EXPECT_EQ(a->answers, 1);
    EXPECT_EQ(a->resolved.value_or(""), "1");
}

TEST_F(BridgeTest, ShellCommandsFollowTheAccessList) {
    struct Case {
        std::string name;
        std::string args;
        std::optional<std::string> resolved;
        std::string rejected_contains;
    };
    // Three ends are possible: a command on the list and provided here answers, one off the list
    // is "not allowed", and one on the list without an implementation is "allowed but not
    // provided". The listen cases pass the list and fail on their arguments.
    const std::vector<Case> cases = {
        {"plugin:app|version", "{}", "\"0.1.16\"", ""},
        {"plugin:app|identifier", "{}", "\"com.quillomat.app\"", ""},
        {"plugin:window|title", "{}", "\"Quillomat\"", ""},
        {"plugin:window|hide", "{}", std::nullopt, "not allowed"},
        {"plugin:window|set_title", R"({"value":"x"})", std::nullopt, "not allowed"},
        {"plugin:menu|new", "{}", std::nullopt, "allowed but not provided"},
        {"plugin:event|listen", R"({"event":"bad name!","handler":1})", std::nullopt, "invalid event name"},
        {"plugin:event|listen", R"({"event":"x"})", std::nullopt, "missing required key handler"},
    };
    for (const Case& c : cases) {
        auto a = call("main", c.name, c.args);
        // Compares optionals, so for a case that expects a refusal it also checks that nothing was
        // resolved.
        EXPECT_EQ(a->resolved, c.resolved) << c.name;
        if (!c.resolved) {
            EXPECT_NE(a->rejected.value_or("").find(c.rejected_contains), std::string::npos)
                << c.name << ": " << a->rejected.value_or("(resolved)");
        }
    }
}

TEST_F(BridgeTest, OpenerOpensOnlyAddressesInItsScope) {
    auto ok = call("manager", "plugin:opener|open_url", R"({"url":"https://example.com/help"})");
    EXPECT_EQ(ok->resolved.value_or(""), "null");
    auto mail = call("manager", "plugin:opener|open_url", R"({"url":"mailto:a@example.com"})");
    EXPECT_EQ(mail->resolved.value_or(""), "null");
    auto file = call("manager", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})");
    EXPECT_TRUE(file->rejected);
    // The file address is absent: it was refused before the host's open_url was called, not
    // reported by it.
    EXPECT_EQ(fake.opened, (std::vector<std::string>{"https://example.com/help", "mailto:a@example.com"}));
}

TEST_F(BridgeTest, EventsReachOnlyWindowsThatListenAndStopAfterUnlisten) {
    bridge.page_load("main", platform::PageLoad::finished);
    bridge.page_load("manager", platform::PageLoad::finished);
    // The call resolves with the id of the subscription, while 7 is the page's own handler number.
    // Events are sent to the handler; unlisten below needs the id.
    auto id = call("main", "plugin:event|listen", R"({"event":"recording-state","target":{"kind":"Any"},"handler":7})");
    ASSERT_TRUE(id->resolved);

    bridge.emit("recording-state", json::Value{{"state", "recording"}});
    // emit may be called from any thread and so posts its work; no script appears until the queue
    // is pumped. broadcast, used in other tests, delivers at once.
    ASSERT_TRUE(fake.pump_until([&] { return !fake.scripts.empty(); }));
    // One script although both pages have loaded, because manager has not subscribed.
    ASSERT_EQ(fake.scripts.size(), 1u);
    EXPECT_EQ(fake.scripts[0].first, "main");
    EXPECT_NE(fake.scripts[0].second.find(R"(("recording-state",[7],{"state":"recording"}))"), std::string::npos)
        << fake.scripts[0].second;

    auto un = call("main", "plugin:event|unlisten", R"({"event":"recording-state","eventId":)" + *id->resolved + "}");
    EXPECT_EQ(un->resolved.value_or(""), "null");
    fake.scripts.clear();
    bridge.emit("recording-state", json::Value{{"state", "idle"}});
    // Gives a wrongly delivered event 30 ms to show up; without pumping, the list would be empty
    // whether or not unlisten had worked.
    fake.pump_until([] { return false; }, 30ms);
    EXPECT_TRUE(fake.scripts.empty());
}

TEST_F(BridgeTest, EventsWaitForThePageAndANewPageStartsWithoutSubscriptions) {
    bridge.page_load("manager", platform::PageLoad::started);
    // Subscribing works while the page is still loading, and the events that follow are then held
    // for it.
    call("manager", "plugin:event|listen", R"({"event":"model-download","handler":3})");
    bridge.broadcast("model-download", R"({"phase":"starting"})");
    bridge.broadcast("model-download", R"({"phase":"done"})");
    EXPECT_TRUE(fake.scripts.empty());  // still loading
    bridge.page_load("manager", platform::PageLoad::finished);
    // Both held events come out when loading finishes, in the order they were sent, each as a
    // script of its own.
    ASSERT_EQ(fake.scripts.size(), 2u);
    EXPECT_NE(fake.scripts[0].second.find("starting"), std::string::npos);
    EXPECT_NE(fake.scripts[1].second.find("done"), std::string::npos);

    fake.scripts.clear();
    // A new load starts with no subscriptions, since the handler numbers belonged to the page that
    // is gone. The broadcast after it therefore finds nobody listening, though the window has
    // loaded.
    bridge.page_load("manager", platform::PageLoad::started);
    bridge.page_load("manager", platform::PageLoad::finished);
    bridge.broadcast("model-download", R"({"phase":"starting"})");
    EXPECT_TRUE(fake.scripts.empty());
}

TEST_F(BridgeTest, PageEmitReachesEveryListeningWindowAndEmitToOnlyItsTarget) {
    bridge.page_load("main", platform::PageLoad::finished);
    bridge.page_load("manager", platform::PageLoad::finished);
    call("main", "plugin:event|listen", R"({"event":"ping","handler":1})");
    call("manager", "plugin:event|listen", R"({"event":"ping","handler":2})");
    call("manager", "plugin:event|emit", R"({"event":"ping","payload":{"n":1}})");
    // Two scripts: the sending window gets its own event as well, because it listens for it. Both
    // are there by the time the emit call is answered.
    EXPECT_EQ(fake.scripts.size(), 2u);
    fake.scripts.clear();
    // Both windows listen for "ping", so the single script shows that the target is obeyed. The
    // payload is left out, and the event is delivered all the same.
    call("manager", "plugin:event|emit_to", R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"ping"})");
    ASSERT_EQ(fake.scripts.size(), 1u);
    EXPECT_EQ(fake.scripts[0].first, "main");
}

TEST_F(BridgeTest, HeldEventsAreBoundedOldestFirst) {
    // No page_load has been reported for main, so it counts as still loading and everything below
    // is held.
    call("main", "plugin:event|listen", R"({"event":"mic-level","handler":1})");
    for (std::size_t i = 0; i < Bridge::kMaxPending + 5; ++i) {
        bridge.broadcast("mic-level", "{\"n\":" + std::to_string(i) + "}");
    }
    bridge.page_load("main", platform::PageLoad::finished);
    ASSERT_EQ(fake.scripts.size(), Bridge::kMaxPending);
    // Of the 517 events, numbered 0 to 516, the first five are dropped to keep 512, so number 5 is
    // now the oldest. The closing brace in the search keeps 50 or 512 from matching.
    EXPECT_NE(fake.scripts.front().second.find("{\"n\":5}"), std::string::npos);
}

// The name looked up is the name the page sent, all of it: a NUL no longer ends it early, so
// "get_setup_state\0x" is a name of its own, and a name no command has is never run as another.
TEST_F(BridgeTest, NamesAreCheckedWholeAsSent) {
    int runs = 0;
    register_command("test_named", [&](const CommandCall&) -> Result<json::Value> {
        ++runs;
        return json::Value(nullptr);
    });
    struct Case {
        std::string name;
        std::string refusal;
    };
    // The lengths are given because a std::string built from a bare literal would stop at the NUL:
    // "test_named" is 10 characters, plus the NUL and the x makes 12. A name that is not valid
    // text is not quoted in its refusal, and one that is too long is quoted by its first 40
    // characters.
    const std::vector<Case> cases = {
        {std::string("test_named\0x", 12),
         R"(invalid command name "test_named\u0000x": it holds a NUL character)"},
        {std::string("test_named\0", 11),
         R"(invalid command name "test_named\u0000": it holds a NUL character)"},
        {std::string("plugin:app|name\0", 16),
         R"(invalid command name "plugin:app|name\u0000": it holds a NUL character)"},
        {"test_named\xED\xA0\x80", "invalid command name: it is not valid text"},  // a surrogate's bytes
        {"test_named\xFF", "invalid command name: it is not valid text"},
        {std::string(129, 'n'),
         "invalid command name: too long (at most 128 characters): \"" + std::string(40, 'n') + "…\""},
        {"test_named ", "Command test_named  not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal("main", c.name, "{}"), c.refusal);
    // Checked before the plain name is sent, so the single run counted afterwards can only come
    // from that name.
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(refusal("main", "test_named", "{}"), "resolved");
    EXPECT_EQ(runs, 1);
}

// Arguments that no page of ours sends are refused before any command or plug-in command sees them.
TEST_F(BridgeTest, ArgumentsWithANulOrOverTheSizeLimitReachNoCommand) {
    int runs = 0;
    register_command("test_args", [&](const CommandCall&) -> Result<json::Value> {
        ++runs;
        return json::Value(nullptr);
    });
    // The NUL is looked for at each depth: in a value, in a key, in nested arrays and objects, and
    // in a text that is the whole argument.
    for (const std::string args :
         {R"({"a":"x\u0000y"})", R"({"a\u0000":1})", R"({"a":[{"b":["\u0000"]}]})", R"("\u0000")"}) {
        EXPECT_EQ(refusal("main", "test_args", args), "invalid arguments: a text holds a NUL character")
            << args;
        // The same refusal from a shell command shows that the check comes before the two kinds of
        // call part ways.
        EXPECT_EQ(refusal("manager", "plugin:opener|open_url", args),
                  "invalid arguments: a text holds a NUL character")
            << args;
    }
    // Column 7 is the backslash of the escape: the six characters before it are the brace, the
    // quoted a, the colon and the opening quote.
    EXPECT_EQ(refusal("main", "test_args", R"({"a":"\ud800"})"),
              "invalid arguments: unpaired surrogate in \\u escape at line 1 column 7");
    // The text alone fills the limit, and the 8 characters of JSON around it take the whole over.
    const std::string huge = "{\"a\":\"" + std::string(limits::kArgumentBytes, 'x') + "\"}";
    EXPECT_EQ(refusal("main", "test_args", huge), "invalid arguments: larger than 16777216 bytes");
    // A duplicate key is named by its start only.
    const std::string key(100'000, 'k');
    EXPECT_EQ(refusal("main", "test_args", "{\"" + key + "\":1,\"" + key + "\":2}"),
              "invalid arguments: duplicate field `" + std::string(40, 'k') + "…`");
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(fake.opened.empty());
}

// A window's slow calls take workers from its own pool only: with every worker of the manager held by calls
// that do not end, the overlay's calls are still answered.
TEST_F(BridgeTest, OneWindowsSlowCallsNeverHoldUpAnothersCalls) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    int holding = 0;
    register_command(
        "test_hold",
        [&](const CommandCall&) -> Result<json::Value> {
            std::unique_lock lock(mu);
            ++holding;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            return json::Value(nullptr);
        },
        CallOrder::start_only);
    register_command("test_quick",
                     [](const CommandCall& c) -> Result<json::Value> { return json::Value(c.window); });
    std::vector<std::shared_ptr<Answer>> held;
    for (int i = 0; i < 10; ++i) {
        held.push_back(std::make_shared<Answer>());
        bridge.handle_call({"manager", "test_hold", "{}", std::make_unique<RecordingReply>(held.back())});
    }
    {
        // Every worker of the manager's pool is held before the overlay calls.
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, kWorkDeadline, [&] { return holding == 2; })) << holding;
    }
    auto quick = std::make_shared<Answer>();
    bridge.handle_call({"main", "test_quick", "{}", std::make_unique<RecordingReply>(quick)});
    const bool answered = fake.pump_until([&] { return quick->done(); });
    {
        std::lock_guard lock(mu);
        release = true;
        EXPECT_EQ(holding, 2);
    }
    cv.notify_all();
    EXPECT_TRUE(answered) << "the overlay's call waited for the manager's";
    EXPECT_EQ(quick->resolved.value_or(""), "\"main\"");
    EXPECT_TRUE(fake.pump_until(
        [&] { return std::all_of(held.begin(), held.end(), [](const auto& a) { return a->done(); }); }));
}

// The back end's events are the back end's: no page may send one, to every window or to one.
TEST_F(BridgeTest, APageCannotSendTheBackEndsEvents) {
    bridge.page_load("main", platform::PageLoad::finished);
    bridge.page_load("manager", platform::PageLoad::finished);
    // manager listens for each of these events, so a refused one that was sent anyway would leave
    // a script and fail the check for an empty list below.
    for (std::string_view event : events::kBackEndEvents) {
        call("manager", "plugin:event|listen", "{\"event\":\"" + std::string(event) + "\",\"handler\":1}");
    }
    // The names are written out and not read from events::kBackEndEvents, so this loop does not
    // shrink if that list does.
    for (std::string_view event : {"model-download", "recording-state", "engine-state", "mic-level",
                                   "meeting-state", "update-available", "model-problem"}) {
        const std::string e(event);
        const std::string refused = "the event \"" + e + "\" is sent only by the program itself";
        EXPECT_EQ(refusal("main", "plugin:event|emit", "{\"event\":\"" + e + "\",\"payload\":null}"),
                  refused);
        EXPECT_EQ(refusal("main", "plugin:event|emit_to",
                          "{\"event\":\"" + e + "\",\"target\":\"manager\",\"payload\":null}"),
                  refused);
    }
    EXPECT_TRUE(fake.scripts.empty());
    // The back end sends them, and a page still sends events of its own.
    bridge.emit("model-download", json::Value{{"id", "x"}});
    ASSERT_TRUE(fake.pump_until([&] { return fake.scripts.size() == 1; }));
    // The name begins with a back-end event's name but is not one, so names have to be compared
    // whole and not by prefix.
    call("main", "plugin:event|listen", R"({"event":"model-download-note","handler":2})");
    EXPECT_EQ(refusal("manager", "plugin:event|emit", R"({"event":"model-download-note","payload":1})"),
              "resolved");
    EXPECT_EQ(fake.scripts.size(), 2u);
    // What a page sends to the other window is bounded too.
    const std::string big =
        "{\"event\":\"note\",\"payload\":\"" + std::string(limits::kEventPayloadBytes, 'x') + "\"}";
    // The quotes around the text put the payload over its limit, while the call stays well under
    // the 16777216 bytes allowed for arguments, so it is the event's own check that refuses it.
    EXPECT_EQ(refusal("main", "plugin:event|emit", big), "event payload larger than 1048576 bytes");
}

TEST_F(BridgeTest, EventNamesAndSubscriptionsAreBounded) {
    const std::string long_name(129, 'e');
    const std::string refused = "invalid event name: \"" + std::string(40, 'e') + "…\"";
    EXPECT_EQ(refusal("main", "plugin:event|listen", "{\"event\":\"" + long_name + "\",\"handler\":1}"),
              refused);
    EXPECT_EQ(refusal("main", "plugin:event|emit", "{\"event\":\"" + long_name + "\"}"), refused);
    // 128 characters is the longest name accepted. This call also takes the first of the window's
    // subscriptions; the two refused names above take none.
    EXPECT_EQ(
        refusal("main", "plugin:event|listen", "{\"event\":\"" + std::string(128, 'e') + "\",\"handler\":1}"),
        "resolved");
    // Starts at 1 for the subscription already made: 1 and the 1023 made here fill the limit of
    // 1024. Repeating the same event and handler counts each time.
    for (std::size_t i = 1; i < limits::kSubscriptionsPerWindow; ++i) {
        ASSERT_EQ(refusal("main", "plugin:event|listen", R"({"event":"ping","handler":1})"), "resolved");
    }
    EXPECT_EQ(refusal("main", "plugin:event|listen", R"({"event":"ping","handler":1})"),
              "too many event subscriptions (at most 1024)");
    // The other window has its own.
    EXPECT_EQ(refusal("manager", "plugin:event|listen", R"({"event":"ping","handler":1})"), "resolved");
}

TEST_F(BridgeTest, TheOpenerIsHandedOnlyWholeCheckedAddresses) {
    struct Case {
        std::string url;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {R"(https://example.com/ok\u0000.evil)", "invalid arguments: a text holds a NUL character"},
        {R"(https://example.com/\nx)",
         R"(Not allowed to open url "https://example.com/\nx": it holds a control character)"},
        {"http:///etc/passwd", R"(Not allowed to open url "http:///etc/passwd": it names no host)"},
        {"mailto:a@example.com?attach=/etc/passwd",
         R"(Not allowed to open url "mailto:a@example.com?attach=/etc/passwd": it asks to attach a file)"},
        {"https://example.com/" + std::string(9000, 'a'),
         "Not allowed to open url: too long (at most 8192 characters): \"https://example.com/" +
             std::string(20, 'a') + "…\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal("manager", "plugin:opener|open_url", "{\"url\":\"" + c.url + "\"}"), c.refusal)
            << c.url;
    }
    EXPECT_TRUE(fake.opened.empty());
    // A mailto address may carry a query; the one refused above was turned down for its attach
    // field.
    EXPECT_EQ(refusal("main", "plugin:opener|open_url", R"({"url":"mailto:a@example.com?subject=Hi"})"),
              "resolved");
    EXPECT_EQ(fake.opened, (std::vector<std::string>{"mailto:a@example.com?subject=Hi"}));
}

// Revealing shows what is inside the program's data folder, after links and ".." are followed; nothing else
// is handed to the file manager.
TEST_F(BridgeTest, RevealShowsOnlyItemsInsideTheDataFolder) {
    namespace fs = std::filesystem;
    fs::create_directories(fake.data / "meetings" / "m1");
    std::ofstream(fake.data / "meetings" / "m1" / "summary.md") << "x";
    // A link inside the folder that leads out of it: "out/passwd" looks as if it were inside until
    // the link is followed.
    fs::create_directory_symlink("/etc", fake.data / "out");
    // Its path starts with the same text as the data folder's, so comparing the two as plain
    // strings would take it for something inside.
    fs::create_directories(fake.data.string() + "-sibling");
    const std::string d = fake.data.string();
    auto args = [](const std::string& path) { return json::write_compact(json::Value{{"path", path}}); };

    EXPECT_EQ(refusal("main", "plugin:opener|reveal_item_in_dir", args(d + "/meetings/m1/summary.md")),
              "resolved");
    EXPECT_EQ(refusal("manager", "plugin:opener|reveal_item_in_dir",
                      json::write_compact(json::Value{{"paths", {d + "/meetings/./m1", d}}})),
              "resolved");
    ASSERT_EQ(fake.revealed.size(), 2u);
    EXPECT_EQ(fake.revealed[0], (std::vector<fs::path>{fs::canonical(fake.data / "meetings/m1/summary.md")}));
    // The host gets the resolved paths, with the "." gone, and the data folder itself may be
    // shown. The expected values go through canonical too, since the temporary folder may itself
    // be reached by a link.
    EXPECT_EQ(fake.revealed[1],
              (std::vector<fs::path>{fs::canonical(fake.data / "meetings/m1"), fs::canonical(fake.data)}));

    struct Case {
        std::string path;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"/etc/passwd", "only what is inside the program's data folder is shown"},
        {d + "/../", "only what is inside the program's data folder is shown"},
        {d + "/meetings/../../", "only what is inside the program's data folder is shown"},
        {d + "/out/passwd", "only what is inside the program's data folder is shown"},
        {d + "-sibling", "only what is inside the program's data folder is shown"},
        {"meetings/m1", "the path is not absolute"},
        {d + "/meetings/none", "no such file or folder"},
    };
    for (const Case& c : cases) {
        const std::string r = refusal("main", "plugin:opener|reveal_item_in_dir", args(c.path));
        // Only the start and the reason at the end are compared; the path quoted between them is
        // left open.
        EXPECT_TRUE(r.starts_with("Not allowed to reveal \"")) << r;
        EXPECT_TRUE(r.ends_with(": " + c.why)) << c.path << ": " << r;
    }
    EXPECT_EQ(refusal("main", "plugin:opener|reveal_item_in_dir", R"({"paths":[]})"),
              "invalid args `paths` for command `reveal_item_in_dir`: expected 1 to 64 paths");
    EXPECT_EQ(refusal("main", "plugin:opener|reveal_item_in_dir", "{}"),
              "invalid args `path` for command `reveal_item_in_dir`: missing required key path");
    // Still the two from the accepted calls, so none of the refused paths was handed to the file
    // manager.
    EXPECT_EQ(fake.revealed.size(), 2u);
    // This folder lies beside the data folder, not in it, so TearDown does not remove it.
    fs::remove_all(fake.data.string() + "-sibling");
}

}  // namespace
}  // namespace q::shell
