// One voice command end to end with the desktop faked: which address, program or paste it leads to, what the
// actions log records and which states the overlay sees.
#include "voice/actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/events.h"
#include "core/files.h"
#include "core/log.h"
#include "dictation/paste.h"
#include "platform/clipboard.h"
#include "platform/fake/desktop.h"
#include "platform/inject.h"
#include "settings/store.h"
#include "stub_server.h"
#include "support/scoped_env.h"

namespace q::voice {
namespace {

using namespace std::chrono_literals;

// Drives voice commands through a VoiceServices whose members record their arguments and return
// results the test has preset, then compares the addresses, launches, pastes, log outcomes and
// overlay states that come out. Most tests set intent_ and call run, which starts at the intent
// step; those about transcription or correction call run_command_transcription instead. Events and
// log lines are collected in seen_, which SetUp installs as the global sink and TearDown removes.
// A second fixture swaps the real settings, correction map, intent request and log back in, with a
// stub server answering for the model.
struct Event {
    std::string name;
    json::Value payload;
};

// One object serves as both sinks, and one mutex guards all three lists.
struct Collect : events::Sink, log::Sink {
    std::mutex mu;
    std::vector<Event> events;
    std::vector<std::string> errors, infos;
    void emit(std::string_view name, const json::Value& payload) override {
        std::lock_guard lock(mu);
        events.push_back({std::string(name), payload});
    }
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mu);
        (is_error ? errors : infos).emplace_back(text);
    }
};

class VoiceCommandTest : public ::testing::Test {
protected:
    // The stubs capture this and read the preset results when they are called, so a test can
    // change heard_, intent_ and the others between two commands.
    void SetUp() override {
        events::set_sink(&seen_);
        log::set_sink(&seen_);
        // Only the sample count and the rate are kept, which is enough to show that the audio was
        // handed on whole.
        services_.transcribe = [this](std::vector<float> samples, std::uint32_t rate) -> Result<std::string> {
            transcribed_ = {samples.size(), rate};
            return heard_;
        };
        services_.correct = [](std::string_view t) { return std::string(t); };
        services_.parse_intent = [this](std::string_view command) -> Result<Intent> {
            asked_.emplace_back(command);
            return intent_;
        };
        services_.open_url = [this](const std::string& url) -> Status {
            opened_.push_back(url);
            return open_result_;
        };
        services_.launch = [this](const LaunchTarget& t) -> Result<std::string> {
            launched_.push_back(t);
            return launch_result_;
        };
        // The injecting flag is ignored here. The returned bool says whether the text stayed on
        // the clipboard, and that decides the logged outcome.
        services_.paste = [this](std::string_view text, std::atomic<bool>&) -> Result<bool> {
            pasted_.emplace_back(text);
            return paste_result_;
        };
        services_.custom_apps = [this] { return custom_; };
        services_.log_action = [this](const Intent& i, std::string_view outcome) {
            logged_.push_back({i, std::string(outcome)});
        };
    }
    // The global sinks point into this fixture, so they have to be cleared before seen_ is
    // destroyed.
    void TearDown() override {
        events::set_sink(nullptr);
        log::set_sink(nullptr);
    }

    // Enters after transcription and correction, so heard_ and the correct stub play no part in
    // tests that use it.
    void run(std::string_view command) { run_voice_command(command, injecting_, services_); }

    // The states and texts the overlay saw, in order.
    std::vector<std::pair<std::string, std::string>> states() {
        std::lock_guard lock(seen_.mu);
        std::vector<std::pair<std::string, std::string>> out;
        for (const Event& e : seen_.events) {
            // The check sits inside the helper, so an event under another name fails whichever
            // test asks for the states.
            EXPECT_EQ(e.name, "recording-state");
            const json::Value& p = e.payload;
            // The second value is "text" if present, else "message", else empty. Errors and action
            // states can thus be compared in one form, but a test cannot tell from it which key
            // was used.
            std::string second = p.contains("text") ? p["text"].get<std::string>()
                                 : p.contains("message") ? p["message"].get<std::string>()
                                                         : "";
            out.emplace_back(p["state"].get<std::string>(), second);
        }
        return out;
    }
    std::vector<std::string> outcomes() const {
        std::vector<std::string> out;
        for (const auto& [intent, outcome] : logged_) out.push_back(outcome);
        return out;
    }

    Collect seen_;
    VoiceServices services_;
    std::atomic<bool> injecting_{false};

    Result<std::string> heard_ = std::string("command");
    // The default intent leads to no action, so a test that forgets to set one opens, launches and
    // pastes nothing.
    Result<Intent> intent_ = Intent{.action = "none"};
    // A default Status is a success; a test assigns fail(...) to make the browser step go wrong.
    Status open_result_;
    Result<std::string> launch_result_ = std::string("started-program");
    // false is logged as "typed", true as "typed (on clipboard)".
    Result<bool> paste_result_ = false;
    std::vector<settings::CustomApp> custom_;

    std::pair<std::size_t, std::uint32_t> transcribed_{0, 0};
    std::vector<std::string> asked_, opened_, pasted_;
    std::vector<LaunchTarget> launched_;
    // Keeps the whole intent beside the outcome, so a test can check that the log receives it
    // unaltered.
    std::vector<std::pair<Intent, std::string>> logged_;
};

struct BrowserCase {
    const char* name;
    Intent intent;
    std::string url;
    std::string outcome;
    std::string message;
};

TEST_F(VoiceCommandTest, WebActionsOpenTheBuiltAddressAndReportIt) {
    // The presence of a query, not the action name, mostly decides between opening and searching:
    // open_site with "cats" searches, search_site with "" opens. A query of three spaces differs
    // by action: open_site ignores it and opens the home page, while search_site still searches
    // and ends in "?q=". An unknown site becomes a web search limited to its lower-cased, joined
    // name plus ".com", and an absent site leaves just ".com".
    const std::vector<BrowserCase> cases = {
        {"site search, site untrimmed in the message", {.action = "search_site", .site = " YouTube", .query = "lofi beats"},
         "https://www.youtube.com/results?search_query=lofi+beats", "opened www.youtube.com",
         "Searching  YouTube for “lofi beats”…"},
        {"open maps", {.action = "open_site", .site = "Maps"}, "https://www.google.com/maps", "opened www.google.com",
         "Opening Maps…"},
        {"open a site without a home page", {.action = "open_site", .site = "Best Buy"},
         "https://www.google.com/search?q=best+buy", "opened www.google.com", "Opening Best Buy…"},
        {"open with a blank query", {.action = "open_site", .site = "reddit", .query = "   "},
         "https://www.reddit.com", "opened www.reddit.com", "Opening reddit…"},
        {"search with a blank query", {.action = "search_site", .site = "reddit", .query = "   "},
         "https://www.reddit.com/search/?q=", "opened www.reddit.com", "Searching reddit for “   ”…"},
        {"open with a query searches", {.action = "open_site", .site = "youtube", .query = "cats"},
         "https://www.youtube.com/results?search_query=cats", "opened www.youtube.com",
         "Searching youtube for “cats”…"},
        {"search without a query opens", {.action = "search_site", .site = "amazon", .query = ""},
         "https://www.amazon.com", "opened www.amazon.com", "Opening amazon…"},
        {"unknown two-word site", {.action = "search_site", .site = "Home Depot", .query = "drill bits"},
         "https://www.google.com/search?q=site%3Ahomedepot.com+drill+bits", "opened www.google.com",
         "Searching Home Depot for “drill bits”…"},
        {"no site at all", {.action = "search_site", .query = "socks"},
         "https://www.google.com/search?q=site%3A.com+socks", "opened www.google.com", "Searching  for “socks”…"},
        {"web search without a query", {.action = "search_web"}, "https://www.google.com/search?q=",
         "opened www.google.com", "Searching the web for “”…"},
        {"web search", {.action = "search_web", .query = "weather oslo"},
         "https://www.google.com/search?q=weather+oslo", "opened www.google.com",
         "Searching the web for “weather oslo”…"},
    };
    for (const BrowserCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the records are emptied each round. asked_ is left to
        // grow, which is why only its last element is compared.
        opened_.clear();
        logged_.clear();
        seen_.events.clear();
        intent_ = c.intent;
        run(" the words ");
        // The command reaches the intent request with its outer spaces intact.
        EXPECT_EQ(asked_.back(), " the words ");
        EXPECT_EQ(opened_, std::vector<std::string>{c.url});
        ASSERT_EQ(logged_.size(), 1u);
        EXPECT_EQ(logged_[0].first, c.intent);
        EXPECT_EQ(logged_[0].second, c.outcome);
        // Comparing the full list proves that there are just two events: "acting" with the
        // command, then one final state.
        EXPECT_EQ(states(), (std::vector<std::pair<std::string, std::string>>{{"acting", " the words "},
                                                                              {"action-done", c.message}}));
    }
}

TEST_F(VoiceCommandTest, BrowserFailureIsLoggedAndShown) {
    intent_ = Intent{.action = "search_web", .query = "x"};
    open_result_ = fail("xdg-open missing");
    run("search x");
    // The log line gets a fixed short outcome and the overlay a plain sentence; the cause appears
    // only in the error log.
    EXPECT_EQ(outcomes(), std::vector<std::string>{"open failed"});
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-error", "Couldn't open the browser"}));
    EXPECT_EQ(seen_.errors, std::vector<std::string>{"[quillomat] open_url failed: xdg-open missing"});
}

TEST_F(VoiceCommandTest, DeclinedAndUnsupportedActions) {
    struct Case {
        std::string action;
        std::optional<std::string> outcome;
        std::string message;
    };
    const std::string nothing = "Didn't catch a command — try “search YouTube for…”";
    // Action names are matched exactly, so a capital letter or a trailing space turns a known
    // action into an unrecognised one. Such names are logged as "none", not as the model wrote
    // them.
    const std::vector<Case> cases = {
        {"none", "none", nothing},
        {"Search_Site", "none", nothing},
        {"open_app ", "none", nothing},
        {"", "none", nothing},
        {"compose_email", "not yet supported", "Email commands are coming next"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        logged_.clear();
        seen_.events.clear();
        // Site and query are filled in on purpose: if one of these names were matched loosely, an
        // address would be opened and the empty check below would fail.
        intent_ = Intent{.action = c.action, .site = "youtube", .query = "q", .to = "Tobin"};
        run("cmd");
        EXPECT_TRUE(opened_.empty());
        EXPECT_TRUE(launched_.empty());
        EXPECT_EQ(outcomes(), std::vector<std::string>{*c.outcome});
        EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-none", c.message}));
    }
}

TEST(DefaultVoiceServices, HandOnlyWebAddressesToTheOpener) {
    // This is the program's own opener, not a stub, so the list may hold only addresses it must
    // refuse; others would reach the real desktop.
    const VoiceServices real = default_voice_services();
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ms-settings:", ""}) {
        auto opened = real.open_url(address);
        ASSERT_FALSE(opened) << address;
        EXPECT_EQ(opened.error(), "refused to open a non-web address");
    }
}

TEST_F(VoiceCommandTest, UnreadableIntentEndsWithoutALogLine) {
    intent_ = fail("intent parse: missing field `action`");
    run("open the thing");
    // The log records intents, and here there is none to record.
    EXPECT_TRUE(logged_.empty());
    // "acting" is shown before the intent is requested, so it precedes the error even when the
    // answer cannot be read.
    EXPECT_EQ(states(), (std::vector<std::pair<std::string, std::string>>{
                            {"acting", "open the thing"}, {"action-error", "Couldn't understand that command"}}));
    EXPECT_EQ(seen_.errors,
              std::vector<std::string>{"[quillomat] command parse failed: intent parse: missing field `action`"});
}

TEST_F(VoiceCommandTest, OpenAppUsesTheAllowListThenTheUsersList) {
    // The first entry reuses a built-in name with another program, and the second has a leading
    // space; the steps below depend on both.
    custom_ = {{"Notepad", "/opt/custom-notepad"}, {" figma", "figma-linux"}};

    intent_ = Intent{.action = "open_app", .app = "notepad"};
    run("open notepad");
    ASSERT_EQ(launched_.size(), 1u);
    // The built-in list is asked first, so the user's entry of the same name does not replace it.
    EXPECT_EQ(launched_[0].target, "notepad.exe");
    // The log names what the launcher reported, while the overlay repeats the app name from the
    // intent.
    EXPECT_EQ(outcomes().back(), "launched started-program");
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-done", "Opening notepad…"}));

    intent_ = Intent{.action = "open_app", .app = "Figma"};
    run("open figma");
    ASSERT_EQ(launched_.size(), 2u);
    // Case and outer spaces are ignored in the match, so the entry with the leading space is
    // found.
    EXPECT_EQ(launched_[1].target, "figma-linux");
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-done", "Opening Figma…"}));

    intent_ = Intent{.action = "open_app", .app = " Blender "};
    run("open blender");
    // The count is still 2: an unknown name never reaches the launcher. The message shows the name
    // with its spaces as given.
    EXPECT_EQ(launched_.size(), 2u);
    EXPECT_EQ(outcomes().back(), "app not in allowlist");
    EXPECT_EQ(states().back(),
              (std::pair<std::string, std::string>{"action-none", "I don't know “ Blender ” — add it in settings"}));

    // An absent app is handled like an empty name and gets the same refusal.
    intent_ = Intent{.action = "open_app"};
    run("open");
    EXPECT_EQ(states().back(),
              (std::pair<std::string, std::string>{"action-none", "I don't know “” — add it in settings"}));
}

TEST_F(VoiceCommandTest, FailedLaunchIsAnError) {
    intent_ = Intent{.action = "open_app", .app = "Spotify"};
    // This detailed reason must end up in the error log only; the overlay just names the app.
    launch_result_ = fail("cannot start spotify.exe: not installed (spotify)");
    run("launch spotify");
    EXPECT_EQ(outcomes(), std::vector<std::string>{"launch failed"});
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-error", "Couldn't open Spotify"}));
    EXPECT_EQ(seen_.errors, std::vector<std::string>{
                                "[quillomat] app launch failed: cannot start spotify.exe: not installed (spotify)"});
}

TEST_F(VoiceCommandTest, RealLaunchOfACustomProgramAndOfOneThatDoesNotExist) {
    // Puts the real launcher in place of the stub, so processes are really started from here on.
    services_.launch = [](const LaunchTarget& t) { return launch_app(t); };
    custom_ = {{"harmless", "/bin/true --quiet"}, {"ghost", "/nonexistent/ghost-program"}};

    intent_ = Intent{.action = "open_app", .app = "harmless"};
    run("open harmless");
    // The launcher reports the custom command with its arguments, and that text goes into the log.
    EXPECT_EQ(outcomes().back(), "launched /bin/true --quiet");
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-done", "Opening harmless…"}));

    intent_ = Intent{.action = "open_app", .app = "ghost"};
    run("open ghost");
    // A program that does not exist is noticed at launch, so the user sees an error and not
    // "Opening…".
    EXPECT_EQ(outcomes().back(), "launch failed");
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-error", "Couldn't open ghost"}));
}

TEST_F(VoiceCommandTest, InsertTextPastesTheTextUnchanged) {
    struct Case {
        std::optional<std::string> text;
        Result<bool> paste;
        std::vector<std::string> outcomes;
        std::pair<std::string, std::string> last;
    };
    // An absent and an empty text are refused without a paste or a log line. Three spaces are not
    // empty, so they are pasted and logged as "typed". A failed paste is logged too, and the
    // overlay shows the clipboard message.
    const std::vector<Case> cases = {
        {std::nullopt, false, {}, {"action-none", "Nothing to type"}},
        {"", false, {}, {"action-none", "Nothing to type"}},
        {"   ", false, {"typed"}, {"action-done", "Typed “   ”"}},
        {"see you then", true, {"typed (on clipboard)"}, {"action-done", "Typed “see you then”"}},
        {"x", fail("no clipboard"), {"paste failed"}, {"action-error", std::string(dictation::kClipboardFailedMessage)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        pasted_.clear();
        logged_.clear();
        seen_.events.clear();
        intent_ = Intent{.action = "insert_text", .text = c.text};
        paste_result_ = c.paste;
        run("type it");
        // An empty outcome list stands for "no paste expected". The text is dereferenced only in
        // the other cases, and each of those has one.
        EXPECT_EQ(pasted_, c.outcomes.empty() ? std::vector<std::string>{} : std::vector<std::string>{*c.text});
        EXPECT_EQ(outcomes(), c.outcomes);
        EXPECT_EQ(states().back(), c.last);
    }
}

TEST_F(VoiceCommandTest, InsertTextThroughTheRealPasteOnTheFakeDesktop) {
    platform::fake::FakeInjector injector;
    platform::fake::FakeClipboard clipboard;
    // These are process-wide pointers to local objects, so they must be reset before the test
    // returns.
    platform::inject::set_injector(&injector);
    platform::clipboard::set_clipboard(&clipboard);
    // Calls the real paste routine with all waits at zero and reduces its result to the
    // on_clipboard flag.
    services_.paste = [](std::string_view text, std::atomic<bool>& injecting) -> Result<bool> {
        auto pasted =
            dictation::paste_text(text, injecting, dictation::PasteTiming{0ms, 0ms, 0ms, 0ms, 0ms, 0ms});
        if (!pasted) return fail(pasted.error());
        return pasted->on_clipboard;
    };
    intent_ = Intent{.action = "insert_text", .text = "sounds good"};
    run("type sounds good");
    platform::inject::set_injector(nullptr);
    platform::clipboard::set_clipboard(nullptr);

    // A single history entry shows that the text was put on the clipboard once and nothing was
    // written after it.
    EXPECT_EQ(clipboard.history(), std::vector<std::string>{"sounds good"});
    EXPECT_FALSE(injector.strokes().empty());
    // The flag must be down again once the paste is over.
    EXPECT_FALSE(injecting_.load());
    // The default keeps the text on the clipboard.
    EXPECT_EQ(outcomes(), std::vector<std::string>{"typed (on clipboard)"});
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-done", "Typed “sounds good”"}));
}

TEST_F(VoiceCommandTest, TranscriptionFailureAndSilenceEndBeforeAnyRequest) {
    heard_ = fail("transcription timed out");
    // 8000 samples at a rate of 16000 are half a second of audio; both numbers must arrive at the
    // transcriber unchanged.
    run_command_transcription(std::vector<float>(8000, 0.1f), 16000, injecting_, services_);
    EXPECT_EQ(transcribed_, (std::pair<std::size_t, std::uint32_t>{8000, 16000}));
    // A failed transcription ends in "error" with the reason itself as its text, and "acting" is
    // never shown.
    EXPECT_EQ(states(), (std::vector<std::pair<std::string, std::string>>{{"error", "transcription timed out"}}));
    EXPECT_EQ(seen_.errors, std::vector<std::string>{"[quillomat] command transcription failed: transcription timed out"});

    seen_.events.clear();
    // Text made up only of white space counts as silence, including the wide space U+3000, which a
    // check limited to ASCII would miss.
    heard_ = std::string(" \n\t\u3000 ");
    run_command_transcription(std::vector<float>(100), 48000, injecting_, services_);
    // Silence is not an error: the overlay goes back to "idle" and the log gets an info line.
    EXPECT_EQ(states(), (std::vector<std::pair<std::string, std::string>>{{"idle", ""}}));
    EXPECT_EQ(seen_.infos.back(), "[quillomat] command: no speech detected");

    // Covers both runs above: neither asked for an intent, and neither left an actions-log line.
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(logged_.empty());
}

TEST_F(VoiceCommandTest, CorrectedUntrimmedTextReachesTheIntentRequest) {
    heard_ = std::string("  search you tube for lofi \n");
    services_.correct = [](std::string_view t) {
        std::string s(t);
        // 8 is the length of "you tube". The phrase has to be in heard_, since replace throws when
        // find returns npos.
        s.replace(s.find("you tube"), 8, "YouTube");
        return s;
    };
    intent_ = Intent{.action = "search_site", .site = "youtube", .query = "lofi"};
    run_command_transcription({0.0f}, 16000, injecting_, services_);
    // Trimming serves only to detect silence. What is sent on is the corrected text with its outer
    // spaces and line feed.
    EXPECT_EQ(asked_, std::vector<std::string>{"  search YouTube for lofi \n"});
    EXPECT_EQ(states().front(), (std::pair<std::string, std::string>{"acting", "  search YouTube for lofi \n"}));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://www.youtube.com/results?search_query=lofi"});
}

TEST_F(VoiceCommandTest, ActionStatePayloadHasStateThenText) {
    emit_action_state("acting", "hello");
    // The events are read directly here, not through states(), so the lock has to be taken by
    // hand.
    std::lock_guard lock(seen_.mu);
    ASSERT_EQ(seen_.events.size(), 1u);
    // Comparing the written JSON also fixes the order of the keys, which states() cannot show.
    EXPECT_EQ(json::write_compact(seen_.events[0].payload), R"({"state":"acting","text":"hello"})");
}

TEST_F(VoiceCommandTest, CommandStateOnlyWhileTheKeyIsStillHeld) {
    std::atomic<bool> recording{false};
    // With the flag already down, the check after the delay finds no recording and no event is
    // sent.
    enter_command_state(recording, 0ms);
    EXPECT_TRUE(states().empty());

    recording = true;
    const auto start = std::chrono::steady_clock::now();
    enter_command_state(recording, 50ms);
    // The call blocks for the whole delay before it shows anything. A steady clock keeps the
    // measurement free from changes of the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(states(), (std::vector<std::pair<std::string, std::string>>{{"command", ""}}));
}

// The whole chain with the real correction map, settings and intent request; only the browser is faked.
class VoiceCommandWithStore : public VoiceCommandTest {
protected:
    void SetUp() override {
        // The base must run first, because it fills every member with a stub. Four are replaced
        // below; transcribe, open_url, launch and paste stay faked.
        VoiceCommandTest::SetUp();
        root_ = std::filesystem::temp_directory_path() / ("voice-store-" + std::to_string(::getpid()));
        // The folder name holds only the process id, so tests run in one process share it and each
        // must start by emptying it.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        // Must come before the store is reset and loaded, otherwise the user's own settings would
        // be read and later overwritten.
        data_.emplace("XDG_DATA_HOME", root_.c_str());
        settings::reset_store_for_tests();
        settings::load_settings();
        // The old endpoints are saved before they are replaced, so that TearDown can restore them.
        // Both tiers then point at the same stub server.
        saved_ = formatting::llm_endpoints();
        formatting::set_llm_endpoints(llm_.socket_path(), llm_.socket_path());
        const VoiceServices real = default_voice_services();
        services_.correct = real.correct;
        services_.parse_intent = real.parse_intent;
        services_.custom_apps = real.custom_apps;
        services_.log_action = real.log_action;
    }
    // The store is reset so that settings from this folder do not carry over, and the variable is
    // restored before the folder it names is deleted.
    void TearDown() override {
        formatting::set_llm_endpoints(saved_.fast, saved_.quality);
        settings::reset_store_for_tests();
        data_.reset();
        std::filesystem::remove_all(root_);
        VoiceCommandTest::TearDown();
    }

    std::filesystem::path root_;
    // Optional, so that the variable is changed in SetUp and restored at a chosen point of
    // TearDown, not at destruction.
    std::optional<q::testing::ScopedEnv> data_;
    q::testing::StubServer llm_;
    formatting::LlmEndpoints saved_;
};

TEST_F(VoiceCommandWithStore, CorrectionMapFixesTheCommandBeforeTheModelSeesIt) {
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.correctionMap = {{.from = "you tube", .to = "YouTube"}};
    }));
    // The answer is queued before the command runs, because the request is made during the call.
    // The extra "score" key does not stop the intent from being read.
    llm_.push({200, q::testing::StubServer::chat_answer(
                        R"({"action":"search_site","site":"youtube","query":"lofi beats","score":1})")});
    heard_ = std::string(" search you tube for lofi beats ");
    run_command_transcription({0.0f}, 16000, injecting_, services_);

    auto sent = llm_.requests();
    // One command makes exactly one model request.
    ASSERT_EQ(sent.size(), 1u);
    auto body = json::parse_strict(sent[0].body);
    ASSERT_TRUE(body);
    // The second message carries the spoken command: already corrected, with its outer spaces
    // kept.
    EXPECT_EQ((*body)["messages"][1]["content"], " search YouTube for lofi beats ");
    EXPECT_EQ(opened_, std::vector<std::string>{"https://www.youtube.com/results?search_query=lofi+beats"});
    EXPECT_EQ(states().back(),
              (std::pair<std::string, std::string>{"action-done", "Searching youtube for “lofi beats”…"}));

    // log_action does not create the folder, so a readable file also shows that an earlier
    // settings step did.
    auto log = files::read_all(*settings::data_dir() / "actions-log.jsonl");
    ASSERT_TRUE(log) << log.error();
    EXPECT_NE(log->find(R"("action":"search_site","site":"youtube","app":null,"outcome":"opened www.youtube.com"})"),
              std::string::npos)
        << *log;
}

TEST_F(VoiceCommandWithStore, CustomAppsComeFromTheSettings) {
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        // The command is one string in the settings. It is split at the space, so the launch
        // target below holds the program and its flag as two arguments.
        s.customApps = {{" figma", "figma-linux --flag"}};
    }));
    llm_.push({200, q::testing::StubServer::chat_answer(R"({"action":"open_app","app":"Figma"})")});
    run("open figma");
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0].programs, (std::vector<Argv>{{"figma-linux", "--flag"}}));
    EXPECT_EQ(states().back(), (std::pair<std::string, std::string>{"action-done", "Opening Figma…"}));
}

}  // namespace
}  // namespace q::voice
