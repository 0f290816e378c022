// Page calls from both windows of the program as main.cpp wires it, under the test desktop: malformed,
// unsendable and oversized calls to every command change nothing and are each answered with a short reason
// (how soon a megabyte is refused is a figure of the JSON benchmark); one window's slow calls do not hold up the other's; a page cannot send the back end's events, and
// the views live through payloads they cannot read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/child.h"
#include "core/json.h"
#include "page.h"
#include "support/poll.h"
#include "support/scratch_home.h"

namespace {

std::string repeat(const std::string& piece, int times) {
    std::string out;
    while (times-- > 0) out += piece;
    return out;
}

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
using q::testing::Page;
using q::testing::poll_until;
namespace fs = std::filesystem;
namespace json = q::json;

// Settings that differ from the defaults wherever a stray call could clear or change them.
const std::string kSettings = R"({
  "firstRunComplete": true,
  "autoUpdateCheck": false,
  "language": "de",
  "translate": true,
  "defaultActivity": "email",
  "activeFormatter": "gemma-3-1b",
  "customVocabulary": ["Quillomat"],
  "correctionMap": [{"from": "teh", "to": "the"}],
  "appModeRules": [{"exe": "code", "activity": "code"}],
  "verbatimMode": true,
  "commandKey": "right_ctrl"
})";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A page script whose own waits end with the test's: WORK_DEADLINE_MS in it is kWorkDeadline in milliseconds.
std::string with_work_deadline(std::string script) {
    const std::string mark = "WORK_DEADLINE_MS";
    const std::string ms = std::to_string(std::chrono::milliseconds(kWorkDeadline).count());
    for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at))
        script.replace(at, mark.size(), ms);
    return script;
}

// Runs calls and tells how each ended. Each is waited for until it ends, or for kWorkDeadline at most, after
// which it counts as "pending": a window's calls are answered one after another, so a row of slow ones may take
// long in a slow build, and what is asserted is how each ended, never how soon. Defines `settle(promise)` and
// `call(cmd, args)`.
const std::string kSettle = with_work_deadline(R"JS(
  const settle = (p) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ outcome: 'pending', text: '' }), WORK_DEADLINE_MS);
    const end = (e) => { clearTimeout(timer); resolve(e); };
    p.then((v) => end({ outcome: 'resolved', text: JSON.stringify(v) ?? 'undefined' }),
           (e) => end({ outcome: 'rejected', text: String(e && e.message !== undefined ? e.message : e) }));
  });
  const call = (cmd, args) => { try { return window.__QUILLOMAT__.invoke(cmd, args); } catch (e) { return Promise.reject(e); } };
)JS");

// Every command with the kind of each argument ([kind, most characters] for texts), and malformed calls of
// each: the whole arguments not an object or not sendable, then each argument in turn of the wrong type, over
// its bound, or holding NUL or a lone surrogate, with good values for the others. Answers how each call
// ended.
const std::string kSweep = kSettle + R"JS(
  const T = (n) => 'a'.repeat(n);
  const plain = {};
  const flag = { enabled: 'flag' };
  const id = { id: ['text', 128] };
  const specs = {
    restart_app: plain, complete_setup: plain, get_setup_state: plain, macos_permissions: plain,
    desktop_session: plain, set_hide_from_screen_capture: { hidden: 'flag' }, get_pending_update: plain,
    run_diagnostics: plain, check_for_update: plain, install_update: plain, get_preferences: plain,
    set_actions_enabled: flag, set_active_formatter_model: { id: ['otext', 128] }, set_active_whisper_model: id,
    set_app_mode_rules: { rules: 'rules' }, set_auto_promote: flag, set_auto_update_check: flag,
    set_command_key: { key: ['text', 64] }, set_correction_map: { pairs: 'pairs' },
    set_custom_vocabulary: { terms: 'terms' }, set_default_activity: { activity: ['otext', 64] },
    set_history_enabled: flag, set_keep_meeting_audio: flag, set_keep_transcript_on_clipboard: flag,
    set_language: { language: ['otext', 35], translate: 'flag' }, set_learning_enabled: flag,
    set_personalized_formatter: flag, set_verbatim_mode: flag, revert_promotion: { from: ['text', 500] },
    start_mic_test: plain, reformat_text: { raw: ['text', 100000], activity: ['text', 64] },
    list_catalog: plain, list_installed: plain, get_active_models: plain, recommended_tier: plain,
    download_model: id, cancel_download: id, delete_model: id, start_meeting: plain, stop_meeting: plain,
    cancel_meeting: plain, delete_meeting: id, get_meeting: id, get_meeting_state: plain, list_meetings: plain,
    retry_meeting_summary: id,
    label_sample: { id: ['text', 128], verdict: ['text', 64], text: ['otext', 100000] },
    list_samples: plain, audio_stats: plain, wipe_samples: plain, mine_correction_pairs: plain,
    mine_dictionary_suggestions: plain, evaluate_correction_suggestions: plain, run_learning_pass: plain,
    get_learning_log: plain,
  };
  const kindOf = (k) => (Array.isArray(k) ? k[0] : k);
  const good = { flag: true, text: 'x', otext: 'x', terms: ['x'], rules: [{ exe: 'code', activity: 'notes' }],
                 pairs: [{ from: 'teh', to: 'tea' }] };
  const rule = { exe: 'code', activity: 'notes' };
  const pair = { from: 'teh', to: 'tea' };
  const badTexts = (max) => [5, true, [], {}, T(max + 1), 'a\u0000b', '\ud800x', 'x\udc00'];
  const bad = {
    flag: () => [5, 'true', null, [], {}],
    text: (max) => [null, ...badTexts(max)],
    otext: (max) => badTexts(max),
    terms: () => ['x', [5], [null], [T(101)], Array(2001).fill('t'), ['a\u0000'], ['\ud83d']],
    rules: () => ['x', [{ exe: 'code' }], [{ exe: 5, activity: 'x' }], [{ exe: T(256), activity: 'notes' }],
                  [{ exe: 'code', activity: T(65) }], Array(501).fill(rule), [{ exe: 'co\u0000de', activity: 'n' }],
                  [{ exe: '\ud800', activity: 'n' }]],
    pairs: () => ['x', [{ from: 'a' }], [{ from: T(501), to: 'x' }], [{ from: 'x', to: T(501) }],
                  Array(2001).fill(pair), [{ from: 'a\u0000', to: 'b' }], [{ from: '\udfff', to: 'b' }]],
  };
  const cyclic = { a: 1 }; cyclic.self = cyclic;
  let deep = {}; for (let i = 0; i < 100; i++) deep = { deep };
  const whole = [5, 'x', [], null, true, new Uint8Array([1, 2]), { k: 1n }, cyclic, { f() {} },
                 { s: Symbol('s') }, deep];
  const calls = [];
  for (const [cmd, spec] of Object.entries(specs)) {
    for (const args of whole) calls.push([cmd, args]);
    const keys = Object.keys(spec);
    for (const key of keys) {
      const [kind, max] = Array.isArray(spec[key]) ? spec[key] : [spec[key], 0];
      for (const value of bad[kind](max)) {
        const args = {};
        for (const k of keys) args[k] = k === key ? value : good[kindOf(spec[k])];
        calls.push([cmd, args]);
      }
    }
  }
  const lang = { language: 'fr', translate: false };
  calls.push(['set_language\u0000', lang], ['set_language\u0000x', lang], ['set_language\ud800', lang],
             ['get_setup_state\u0000x', {}], [5, {}], [null, {}], [Symbol('set_language'), lang],
             [{ toString() { return 'set_language'; } }, lang], ['set_language', { language: T(17 * 1024 * 1024), translate: false }]);
  const ended = await Promise.all(calls.map(([cmd, args]) => settle(call(cmd, args))));
  return ended.map((e, i) => ({ ...e, cmd: JSON.stringify(String(calls[i][0])).slice(0, 60) }));
)JS";

// The manager's views as a person moves through them: each entry of the sidebar, clicked, shows its screen's
// title once its first answers are in (all of them within kWorkDeadline). Answers the titles in order, or null
// when the sidebar is gone.
const std::string kEveryView = with_work_deadline(R"JS(
  const items = [...document.querySelectorAll('.nav button')];
  if (items.length === 0) return null;
  const until = performance.now() + WORK_DEADLINE_MS;
  const titles = [];
  for (const b of items) {
    b.click();
    let title = null;
    while (title === null && performance.now() < until) {
      await new Promise((r) => setTimeout(r, 50));
      title = document.querySelector('.nav') ? document.querySelector('.screen__title')?.textContent ?? null : null;
    }
    titles.push([b.textContent, title]);
  }
  items[0].click();
  return titles;
)JS");

class Calls : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
        scratch_.settings(kSettings);
        program_ = std::make_unique<Child>(std::vector<std::string>{QUILLOMAT_CALLS_PROBE}, scratch_.env());
        page_ = std::make_unique<Page>(*program_);
        for (const char* label : {"main", "manager"}) {
            ASSERT_TRUE(program_->wait_line(
                [&](const std::string& l) {
                    return l.starts_with(std::string("probe: loaded ") + label + " ");
                },
                kWorkDeadline))
                << output();
        }
        // The manager has rendered its sidebar, and the overlay its bar.
        ASSERT_TRUE(poll_until(
            kWorkDeadline,
            [&] {
                return eval("manager", "return document.querySelectorAll('.nav button').length > 0;") ==
                       json::Value(true);
            },
            100ms))
            << output();
        ASSERT_TRUE(poll_until(
            kWorkDeadline,
            [&] { return eval("main", "return !!document.querySelector('.notch');") == json::Value(true); },
            100ms))
            << output();
    }
    void TearDown() override {
        page_.reset();
        program_.reset();
    }

    json::Value eval(const std::string& label, const std::string& body) {
        auto a = page_->eval(label, body);
        if (!a.error.empty()) return json::Value("error: " + a.error);
        return a.value;
    }

    // Every view of the manager shows its title, and the overlay its bar.
    void expect_views_working() {
        json::Value titles = eval("manager", kEveryView);
        ASSERT_TRUE(titles.is_array()) << json::write_compact(titles);
        EXPECT_GE(titles.size(), 5u) << json::write_compact(titles);
        for (const auto& t : titles)
            EXPECT_TRUE(t[1].is_string() && !t[1].get<std::string>().empty()) << json::write_compact(t);
        EXPECT_EQ(
            eval("main", "return document.querySelector('.notch')?.className.includes('notch--') ?? false;"),
            json::Value(true));
    }

    std::string output() {
        std::string all;
        for (const auto& l : program_->lines()) all += l + "\n";
        return all + program_->stderr_text();
    }

    fs::path settings_file() const { return scratch_.app() / "settings.json"; }

    q::testing::ScratchHome scratch_{"calls"};
    std::unique_ptr<Child> program_;
    std::unique_ptr<Page> page_;
};

TEST_F(Calls, MalformedCallsToEveryCommandFromBothWindowsChangeNothing) {
    const std::string settings_before = read_file(settings_file());
    const json::Value preferences =
        eval("manager", "return await window.__QUILLOMAT__.invoke('get_preferences', {});");
    ASSERT_TRUE(preferences.is_object()) << json::write_compact(preferences);
    EXPECT_EQ(preferences["language"], "de");

    for (const char* window : {"main", "manager"}) {
        SCOPED_TRACE(window);
        const json::Value ended = eval(window, kSweep);
        ASSERT_TRUE(ended.is_array()) << json::write_compact(ended);
        EXPECT_GT(ended.size(), 700u);
        std::size_t longest = 0;
        for (const auto& e : ended) {
            // Each is refused, at once, with a reason that quotes no more than the start of what it was sent.
            EXPECT_EQ(e["outcome"], "rejected") << json::write_compact(e);
            longest = std::max(longest, e["text"].get<std::string>().size());
            EXPECT_LE(e["text"].get<std::string>().size(), 300u) << json::write_compact(e);
            EXPECT_EQ(e["text"].get<std::string>().find("not found"), std::string::npos)
                << json::write_compact(e);
        }
        std::printf("calls-in-program: %zu malformed calls from %s, longest reason %zu bytes\n", ended.size(),
                    window, longest);
    }

    EXPECT_EQ(read_file(settings_file()), settings_before);
    // The page hands objects back with their members in an order of its own.
    const auto unordered = [](const json::Value& v) { return nlohmann::json::parse(json::write_compact(v)); };
    EXPECT_EQ(unordered(eval("main", "return await window.__QUILLOMAT__.invoke('get_preferences', {});")),
              unordered(preferences));
    ASSERT_NO_FATAL_FAILURE(expect_views_working());
}

// The reasons the page gives for a call it cannot send, right away: the view that made the call is never left
// waiting.
TEST_F(Calls, CallsThatCannotBeSentAreRefusedAtOnceWithTheirReason) {
    const json::Value ended = eval("manager", kSettle + R"JS(
      const cyclic = {}; cyclic.me = [cyclic];
      let deep = 1; for (let i = 0; i < 65; i++) deep = [deep];
      const cases = [
        ['set_language', { language: () => 'fr', translate: false }],
        ['set_language', { language: Symbol('fr'), translate: false }],
        ['set_language', { language: 10n, translate: false }],
        ['set_language', { language: cyclic, translate: false }],
        ['set_language', { language: deep, translate: false }],
        ['set_language', { language: 'x'.repeat(16 * 1024 * 1024), translate: false }],
        [5, {}], [undefined, {}], [Symbol('get_preferences'), {}], [{ toString() { return 'get_preferences'; } }, {}],
      ];
      const ended = await Promise.all(cases.map(([cmd, args]) => settle(call(cmd, args))));
      return ended.map((e) => e.outcome + ': ' + e.text);
    )JS");
    const json::Value expected = {
        "rejected: cannot call set_language: its arguments hold a function",
        "rejected: cannot call set_language: its arguments hold a Symbol",
        "rejected: cannot call set_language: its arguments hold a BigInt",
        "rejected: cannot call set_language: its arguments hold a reference to themselves (a cycle)",
        "rejected: cannot call set_language: its arguments hold values nested deeper than 64 levels",
        "rejected: cannot call set_language: its arguments are larger than 16777216 bytes",
        "rejected: the command name must be a string, not number",
        "rejected: the command name must be a string, not undefined",
        "rejected: the command name must be a string, not symbol",
        "rejected: the command name must be a string, not object",
    };
    EXPECT_EQ(ended, expected);
}

// What the back end looks up is the name the page sent, all of it.
TEST_F(Calls, ANameIsCheckedAsItWasSent) {
    const json::Value ended = eval("main", kSettle + R"JS(
      const names = ['get_setup_state\u0000x', 'get_setup_state\u0000', 'get_setup_state\ud800', 'get_setup_state\udc00',
                     'plugin:app|name\u0000x', 'x'.repeat(50 * 1024 * 1024), '\u{1F600}'.repeat(5000),
                     'caf\u00e9'.repeat(10000)];
      const ended = await Promise.all(names.map((n) => settle(call(n, {}))));
      return ended.map((e) => e.outcome + ': ' + e.text);
    )JS");
    const json::Value expected = {
        "rejected: invalid command name \"get_setup_state\\u0000x\": it holds a NUL character",
        "rejected: invalid command name \"get_setup_state\\u0000\": it holds a NUL character",
        "rejected: invalid command name: it is not valid text",
        "rejected: invalid command name: it is not valid text",
        "rejected: invalid command name \"plugin:app|name\\u0000x\": it holds a NUL character",
        "rejected: invalid command name: too long (at most 128 characters): \"" + std::string(40, 'x') +
            "…\"",
        // Read only in part, yet with every character whole.
        "rejected: invalid command name: too long (at most 128 characters): \"" + repeat("\U0001F600", 40) +
            "…\"",
        "rejected: invalid command name: too long (at most 128 characters): \"" + repeat("café", 10) + "…\"",
    };
    EXPECT_EQ(ended, expected);
    EXPECT_EQ(
        eval("main", "return (await window.__QUILLOMAT__.invoke('get_setup_state', {})).firstRunComplete;"),
        json::Value(true));
}

// Labels name dictations that exist, event names are bounded, and no reason repeats a huge input back.
TEST_F(Calls, OversizedTextsAndLabelsForNoSampleAreRefusedWithAShortReason) {
    const fs::path log = scratch_.app() / "learning" / "log.jsonl";
    fs::create_directories(log.parent_path());
    std::ofstream(log)
        << R"({"kind":"dictation","id":"1700000000000","ts":1700000000000,"raw":"teh cat","formatted":"teh cat","pasted":"teh cat","seconds":1.0})"
        << "\n";
    const std::string log_before = read_file(log);
    const json::Value ended = eval("manager", kSettle + R"JS(
      const big = 'b'.repeat(1024 * 1024);
      const cases = [
        ['label_sample', { id: 'no-such-sample', verdict: 'correct', text: null }],
        ['label_sample', { id: '1700000000000', verdict: 'fixed', text: big }],
        ['set_custom_vocabulary', { terms: [big] }],
        ['set_correction_map', { pairs: Array.from({ length: 20000 }, (_, i) => ({ from: 'w' + i, to: 'v' })) }],
        ['plugin:event|listen', { event: big, handler: 1 }],
        ['plugin:event|listen', { event: 'e'.repeat(129), handler: 1 }],
        ['get_meeting', { id: big }],
        ['plugin:opener|open_url', { url: 'https://example.com/' + big }],
      ];
      const ended = await Promise.all(cases.map(([cmd, args]) => settle(call(cmd, args))));
      return ended.map((e) => e.outcome + ': ' + e.text);
    )JS");
    const std::string b40(40, 'b');
    const json::Value expected = {
        "rejected: unknown sample id: no-such-sample",
        "rejected: invalid args `text` for command `label_sample`: too long (at most 100000 characters): \"" +
            b40 + "…\"",
        "rejected: invalid args `terms` for command `set_custom_vocabulary`: element 1: too long (at most "
        "100 characters): \"" +
            b40 + "…\"",
        "rejected: invalid args `pairs` for command `set_correction_map`: too many elements (at most 2000): "
        "20000",
        "rejected: invalid event name: \"" + b40 + "…\"",
        "rejected: invalid event name: \"" + std::string(40, 'e') + "…\"",
        "rejected: invalid args `id` for command `get_meeting`: too long (at most 128 characters): \"" + b40 +
            "…\"",
        "rejected: Not allowed to open url: too long (at most 8192 characters): \"https://example.com/" +
            std::string(20, 'b') + "…\"",
    };
    EXPECT_EQ(ended, expected);
    EXPECT_EQ(read_file(log), log_before);
    // A label of the logged dictation is taken.
    EXPECT_EQ(eval("manager",
                   "return await window.__QUILLOMAT__.invoke('label_sample', {id: '1700000000000', "
                   "verdict: 'fixed', text: 'the cat'});"),
              json::Value(nullptr));
    EXPECT_NE(read_file(log), log_before);
}

// The manager's slow calls hold every worker it has, and the overlay's calls are still answered meanwhile.
TEST_F(Calls, OneWindowsSlowCallsNeverHoldUpTheOthers) {
    ASSERT_EQ(
        eval("manager",
             "window.holds = Array.from({ length: 50 }, () => window.__QUILLOMAT__.invoke('test_hold', {})"
             ".then(() => 'done', (e) => 'refused: ' + e.message)); return true;"),
        json::Value(true));
    // Every worker of the manager's pool is taken.
    ASSERT_TRUE(program_->wait_line([](const std::string& l) { return l == "probe: holding 8"; }, kWorkDeadline))
        << output();
    const json::Value overlay = eval("main", kSettle + R"JS(
      const ended = await Promise.all([settle(call('get_setup_state', {})), settle(call('get_meeting_state', {}))]);
      return ended.map((e) => e.outcome);
    )JS");
    EXPECT_EQ(overlay, json::parse_strict(R"(["resolved","resolved"])").value());
    // The overlay's answers came while the manager's calls were still held.
    std::size_t holding = 0;
    for (const auto& l : program_->lines()) holding += l.starts_with("probe: holding ");
    EXPECT_EQ(holding, 8u);
    program_->send("release");
    EXPECT_TRUE(poll_until(
        kWorkDeadline,
        [&] {
            return eval("manager",
                        "const all = await Promise.all(window.holds); return all.every((h) => h === "
                        "'done');") == json::Value(true);
        },
        100ms));
}

// Only the back end speaks for the back end; and a payload a view cannot read is passed over, whoever sent
// it.
TEST_F(Calls, APageCannotSendTheBackEndsEventsAndBadPayloadsTakeNoViewDown) {
    const json::Value refused = eval("main", kSettle + R"JS(
      const names = ['recording-state', 'engine-state', 'mic-level', 'model-download', 'meeting-state',
                     'update-available', 'model-problem'];
      const emits = names.map((event) => settle(call('plugin:event|emit', { event, payload: null })));
      const targeted = names.map((event) => settle(call('plugin:event|emit_to', { target: 'manager', event, payload: null })));
      const ended = await Promise.all([...emits, ...targeted]);
      return ended.map((e) => e.outcome + ': ' + e.text);
    )JS");
    ASSERT_TRUE(refused.is_array()) << json::write_compact(refused);
    ASSERT_EQ(refused.size(), 14u);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const std::string name = refused[i].get<std::string>().substr(0);
        EXPECT_TRUE(refused[i].get<std::string>().starts_with("rejected: the event \"")) << refused[i];
        EXPECT_TRUE(refused[i].get<std::string>().ends_with("\" is sent only by the program itself"))
            << refused[i];
    }
    ASSERT_NO_FATAL_FAILURE(expect_views_working());

    // The back end's own events reach the pages: an update for the manager, a recording for the overlay. The
    // pages subscribe after their first render, so the first is repeated until it lands.
    auto banner = [&] {
        return eval("manager", "return document.querySelector('.banner--update span')?.textContent ?? null;");
    };
    auto overlay_state = [&] {
        return eval("main",
                    "const n = document.querySelector('.notch'); return n ? [...n.classList].find((c) => "
                    "c.startsWith('notch--')) : null;");
    };
    ASSERT_TRUE(poll_until(kWorkDeadline,
                           [&] {
                               program_->send(R"(emit update-available {"version":"9.9.1"})");
                               program_->send(R"(emit recording-state {"state":"recording","app":"gedit"})");
                               return poll_until(500ms, [&] {
                                   return banner() == json::Value("Quillomat 9.9.1 is available.") &&
                                          overlay_state() == json::Value("notch--recording");
                               });
                           }))
        << json::write_compact(banner()) << " " << json::write_compact(overlay_state());

    // Payloads no view can read, for every event the back end sends.
    for (const char* event : {"recording-state", "engine-state", "mic-level", "model-download",
                              "meeting-state", "update-available", "model-problem"}) {
        for (const char* payload :
             {"null", "5", "\"x\"", "[]", "{}", R"({"id":7,"phase":[],"state":{},"version":1})"}) {
            program_->send(std::string("emit ") + event + " " + payload);
        }
    }
    // Events arrive in order: once these show, every bad one before them has been handled.
    program_->send(R"(emit update-available {"version":"9.9.2"})");
    program_->send(R"(emit recording-state {"state":"transcribing"})");
    EXPECT_TRUE(poll_until(
        kWorkDeadline, [&] { return banner() == json::Value("Quillomat 9.9.2 is available."); }, 100ms))
        << json::write_compact(banner());
    EXPECT_TRUE(poll_until(
        kWorkDeadline, [&] { return overlay_state() == json::Value("notch--transcribing"); }, 100ms))
        << json::write_compact(overlay_state());
    ASSERT_NO_FATAL_FAILURE(expect_views_working());
}

}  // namespace
