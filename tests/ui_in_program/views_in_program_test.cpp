// The manager window's views inside the program as main.cpp wires it, under the test desktop, against the real
// commands: Overview and Review after three real dictations, Meetings through a real recording, its processing
// and the finished meeting, History following a dictation and restyling without a writing model, and every view
// at the largest and the smallest window. The generated models recognise and summarise junk, so what the views show
// is compared with what the program stored, never with what was said. A screenshot of each view is left beside
// the build for a look by eye.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../road/field.h"
#include "../shell/child.h"
#include "core/files.h"
#include "core/json.h"
#include "page.h"
#include "support/dictate.h"
#include "support/poll.h"
#include "support/scratch_home.h"
#include "support/sh.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::dictate;
using q::testing::Field;
using q::testing::kWorkDeadline;
using q::testing::Page;
using q::testing::poll_until;
using q::testing::sh;
namespace fs = std::filesystem;
namespace json = q::json;

const std::string kData = QUILLOMAT_TEST_DATA;

class Views : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    }

    // `resources`: the build's resource folder (catalog, llama-server), or an empty one.
    void start(bool resources) {
        auto env = scratch_.env();
        if (resources) env["QUILLOMAT_RESOURCE_DIR"] = std::string(QUILLOMAT_BINARY_DIR) + "/resources";
        if (!path_first_.empty()) env["PATH"] = path_first_ + ":" + std::getenv("PATH");
        program_ = std::make_unique<Child>(std::vector<std::string>{QUILLOMAT_VIEWS_PROBE}, env);
        page_ = std::make_unique<Page>(*program_);
    }
    void TearDown() override {
        page_.reset();
        program_.reset();
    }

    bool wait_log(const std::string& prefix, std::chrono::milliseconds limit = kWorkDeadline) {
        return program_
            ->wait_line([&](const std::string& l) { return l.starts_with("[quillomat] " + prefix); }, limit)
            .has_value();
    }

    // The value the script in the manager's page answers, or null when it failed.
    json::Value manager(const std::string& body) {
        auto a = page_->eval("manager", body);
        return a.error.empty() ? a.value : json::Value(nullptr);
    }
    // Polls the script until it answers `want`; the last answer stays in `seen`.
    bool manager_shows(const std::string& body, const json::Value& want, std::chrono::milliseconds limit = kWorkDeadline) {
        return poll_until(limit, [&] { return (seen = manager(body)) == want; }, 100ms);
    }
    // Clicks the first button whose text is `label` inside `scope`, once there is one; false when none comes.
    bool click(const std::string& label, const std::string& scope = "document") {
        const std::string body = "const s = " + scope + "; const b = s && [...s.querySelectorAll('button')].find((x) => "
                                 "x.textContent === " + json::write_compact(json::Value(label)) +
                                 "); if (!b) return false; b.click(); return true;";
        return poll_until(kWorkDeadline, [&] { return manager(body) == json::Value(true); }, 100ms);
    }

    void show_manager() {
        program_->send("show-manager");
        ASSERT_TRUE(program_->wait_line([](const std::string& l) { return l == "probe: manager shown"; }, kWorkDeadline));
        ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return !manager_window().empty(); }, 100ms));
    }
    std::string manager_window() {
        std::istringstream ids(
            sh("xdotool search --onlyvisible --pid " + std::to_string(program_->pid()) + " 2>/dev/null"));
        for (std::string id; std::getline(ids, id);) {
            if (sh("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null").find("NORMAL") != std::string::npos)
                return id;
        }
        return "";
    }
    // What the manager window shows now, beside the build; false when the capture is blank.
    bool screenshot(const std::string& name) {
        // At rest: transitions (a navigation entry's fading mark) ended, then two frames drawn.
        manager("await Promise.allSettled(document.getAnimations().filter((a) => a.effect?.getComputedTiming()"
                ".iterations !== Infinity).map((a) => a.finished));"
                "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
        const std::string shot = std::string(QUILLOMAT_BINARY_DIR) + "/" + name;
        fs::remove(shot);
        if (std::system(("import -window " + manager_window() + " '" + shot + "'").c_str()) != 0) return false;
        return std::atoi(sh("convert '" + shot + "' -format %k info: 2>/dev/null").c_str()) > 1;
    }

    // Sets the manager window's inner size and waits until its page has it; false when the page never does.
    bool resize(int width, int height) {
        const std::string id = manager_window();
        sh("xdotool windowmove " + id + " 0 0 windowsize " + id + " " + std::to_string(width) + " " +
           std::to_string(height) + " 2>/dev/null");
        // The pointer out of the way, so no navigation entry shows its hover in the screenshots.
        sh("xdotool mousemove --window " + id + " " + std::to_string(width - 4) + " " + std::to_string(height - 4) +
           " 2>/dev/null");
        return manager_shows("return [window.innerWidth, window.innerHeight];",
                             json::parse_strict("[" + std::to_string(width) + "," + std::to_string(height) + "]").value());
    }

    // Opens a view from the navigation and waits until its data is in (no loading placeholder).
    bool open_view(const std::string& label) {
        if (!click(label, "document.querySelector('.nav')")) return false;
        return manager_shows("return document.querySelector('.screen__title')?.textContent === " +
                                 json::write_compact(json::Value(label)) +
                                 " && !document.querySelector('.skel-stack');",
                             json::Value(true));
    }

    // What the X clipboard holds now, as text.
    std::string clipboard() { return sh("xclip -o -selection clipboard 2>/dev/null"); }

    // The program started, and `count` dictations made into a field of another program, each logged.
    void start_and_dictate_into_a_field(std::size_t count) {
        Field field(QUILLOMAT_ROAD_FIELD);
        ASSERT_TRUE(field.ok());
        start(false);
        ASSERT_TRUE(wait_log("whisper warmed")) << output();
        ASSERT_TRUE(field.take_focus());
        for (std::size_t i = 1; i <= count; ++i) {
            dictate(*program_, kData + "/speech16k.wav");
            ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return log_lines("dictation").size() == i; })) << output();
        }
    }

    // The lines of the learning log of one kind, in file order.
    std::vector<json::Value> log_lines(const std::string& kind) {
        std::vector<json::Value> out;
        std::ifstream in(scratch_.app() / "learning" / "log.jsonl");
        for (std::string l; std::getline(in, l);) {
            auto v = json::parse_strict(l);
            if (v && v->is_object() && (*v)["kind"] == kind) out.push_back(*v);
        }
        return out;
    }

    // Every event of one name the program sent to its pages so far.
    std::vector<json::Value> events(const std::string& name) {
        std::vector<json::Value> out;
        const std::string prefix = "probe: event " + name + " ";
        for (const auto& l : program_->lines()) {
            if (l.starts_with(prefix)) out.push_back(json::parse_strict(l.substr(prefix.size())).value());
        }
        return out;
    }

    std::string output() {
        std::string all;
        for (const auto& l : program_->lines()) all += l + "\n";
        return all + program_->stderr_text();
    }

    // A folder searched before the rest of PATH (stand-ins for the desktop's programs), or none.
    std::string path_first_;
    q::testing::ScratchHome scratch_{"views"};
    std::unique_ptr<Child> program_;
    std::unique_ptr<Page> page_;
    json::Value seen;
};

std::size_t word_count(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

TEST_F(Views, OverviewCountsThreeDictationsAndReviewListsAndLabelsThem) {
    scratch_.settings(R"({"firstRunComplete": true, "learningEnabled": true, "keepTranscriptOnClipboard": false})");
    scratch_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    ASSERT_NO_FATAL_FAILURE(start_and_dictate_into_a_field(3));
    const auto dictations = log_lines("dictation");
    std::size_t words = 0;
    std::multiset<std::string> texts;
    for (const auto& d : dictations) {
        const std::string pasted = d["pasted"];
        ASSERT_FALSE(pasted.empty()) << json::write_compact(d);
        words += word_count(pasted);
        texts.insert(pasted);
    }

    // The manager opens on the overview, which counts this week's words and lists the three as recent.
    ASSERT_NO_FATAL_FAILURE(show_manager());
    ASSERT_TRUE(manager_shows("return document.querySelector('.dstat__val')?.textContent ?? null;",
                              json::Value(std::to_string(words))))
        << json::write_compact(seen);
    EXPECT_EQ(manager("return [...document.querySelectorAll('.dstat__lbl')].map((e) => e.textContent);"),
              json::parse_strict(R"(["Words dictated","Words / min","Time saved vs typing","Accuracy"])").value());
    EXPECT_EQ(manager("return document.querySelectorAll('.drow').length;"), json::Value(3));
    // None is reviewed yet: no accuracy, and an invitation to review all three.
    EXPECT_EQ(manager("return document.querySelectorAll('.dstat__val')[3].textContent;"), json::Value("—"));
    EXPECT_EQ(manager("return document.querySelector('.dash-cta__title')?.textContent ?? null;"),
              json::Value("Teach Quillomat in ~3 minutes"));
    EXPECT_TRUE(screenshot("views-in-program-overview.png"));

    // Review lists the same three dictations, each with its clip.
    ASSERT_TRUE(click("Review", "document.querySelector('.nav')"));
    ASSERT_TRUE(manager_shows("return document.querySelectorAll('.panel.review').length;", json::Value(3)))
        << json::write_compact(seen);
    json::Value shown = manager(
        "return [...document.querySelectorAll('.panel.review')].map((c) => [c.querySelector('.review__text')"
        ".textContent, !!c.querySelector('.review__badge')]);");
    std::multiset<std::string> listed;
    for (const auto& card : shown) {
        listed.insert(card[0].get<std::string>());
        EXPECT_EQ(card[1], true) << "no clip badge on " << json::write_compact(card);
    }
    EXPECT_EQ(listed, texts);
    EXPECT_EQ(manager("return document.querySelector('.screen__sub').textContent.endsWith(' 3 recorded · 0 labeled.');"),
              json::Value(true));
    // Three short clips take far less than a megabyte, and say so in kilobytes.
    std::uintmax_t clip_bytes = 0;
    for (const auto& clip : fs::directory_iterator(scratch_.app() / "learning" / "audio")) clip_bytes += clip.file_size();
    ASSERT_LT(clip_bytes, 1'048'576u);
    EXPECT_TRUE(manager_shows("return document.querySelector('.foot-note')?.textContent.startsWith('3 audio clips saved · " +
                                  std::to_string((clip_bytes + 512) / 1024) + " KB on disk') ?? null;",
                              json::Value(true)))
        << json::write_compact(manager("return document.querySelector('.foot-note')?.textContent ?? null;"));

    // Marking the first card correct writes its label and the view reads it back.
    const std::string first = shown[0][0];
    ASSERT_TRUE(click("Correct", "document.querySelector('.panel.review')"));
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return log_lines("label").size() == 1; }));
    const auto label = log_lines("label")[0];
    EXPECT_EQ(label["verdict"], "correct");
    for (const auto& d : dictations) {
        if (d["id"] == label["id"]) {
            EXPECT_EQ(d["pasted"], first);
        }
    }
    EXPECT_TRUE(manager_shows("return document.querySelector('.screen__sub').textContent.endsWith(' 3 recorded · 1 labeled.');",
                              json::Value(true)));
    EXPECT_TRUE(manager_shows("return document.querySelectorAll('.panel.review .chip--green').length;", json::Value(1)));
    EXPECT_TRUE(screenshot("views-in-program-review.png"));

    // Back on the overview, the reviewed dictation gives an accuracy.
    ASSERT_TRUE(click("Overview", "document.querySelector('.nav')"));
    EXPECT_TRUE(manager_shows("return document.querySelectorAll('.dstat__val')[3]?.textContent ?? null;",
                              json::Value("100%")))
        << json::write_compact(seen);
}

TEST_F(Views, MeetingsRecordsStopsAndOpensTheFinishedMeeting) {
    // No writing model: the meeting is transcribed and finished without a summary, which the detail then offers.
    scratch_.settings(R"({"firstRunComplete": true})");
    scratch_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    start(false);
    ASSERT_TRUE(wait_log("whisper warmed")) << output();

    ASSERT_NO_FATAL_FAILURE(show_manager());
    ASSERT_TRUE(click("Meetings", "document.querySelector('.nav')"));
    ASSERT_TRUE(manager_shows("return document.querySelector('.meeting__start button')?.textContent ?? null;",
                              json::Value("● Record meeting")))
        << json::write_compact(seen);
    EXPECT_EQ(manager("return document.querySelector('.screen > .card.card__note')?.textContent ?? null;"),
              json::Value("Record your first meeting — the transcript and summary are built right here, and "
                          "nothing leaves this computer."));

    ASSERT_TRUE(click("● Record meeting"));
    // Speech into the microphone, and other speech played to the speakers, whose monitor is the other track.
    sh("paplay -d mic_feed " + kData + "/speech16k.wav & paplay " + kData + "/speech48k-stereo.wav; wait");
    // The clock runs on the recording's own events.
    const std::string clock =
        "const t = document.querySelector('.meeting__live .card__title')?.textContent ?? '';"
        "const m = /^Recording · (\\d+):(\\d\\d)$/.exec(t); return m ? Number(m[1]) * 60 + Number(m[2]) : t;";
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return (seen = manager(clock)).is_number() && seen.get<int>() >= 5; }, 100ms))
        << json::write_compact(seen);
    // The meeting is listed as recording with the same running clock, and its row leads to the live card.
    EXPECT_TRUE(manager_shows("const c = document.querySelector('.meeting__live .card__title')?.textContent.slice('Recording · '.length);"
                              "return document.querySelector('.meeting__row--live .card__note')?.textContent === 'Recording · ' + c;",
                              json::Value(true)));
    EXPECT_EQ(manager("document.querySelector('.meeting__row--live').click(); return document.activeElement?.textContent ?? null;"),
              json::Value("Stop"));
    // Both pages show it going on without anything running endlessly: the marks move with the recorded seconds.
    const std::string endless =
        "return document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length;";
    EXPECT_EQ(manager(endless), json::Value(0));
    EXPECT_EQ(page_->eval("main", endless).value, json::Value(0));
    for (const auto& [label, dot] : {std::pair{"manager", ".meeting__dot"}, std::pair{"main", ".meeting-dot"}}) {
        std::set<std::string> looks;
        const std::string opacity = std::string("return getComputedStyle(document.querySelector('") + dot + "')).opacity;";
        EXPECT_TRUE(poll_until(kWorkDeadline, [&] {
            auto a = page_->eval(label, opacity);
            if (a.value.is_string()) looks.insert(a.value.get<std::string>());
            return looks.size() == 2;
        }, 100ms)) << label << " " << looks.size();
    }
    EXPECT_TRUE(screenshot("views-in-program-meeting-recording.png"));

    // Cancel asks first; keeping the recording leaves it running.
    ASSERT_TRUE(click("Cancel"));
    EXPECT_TRUE(manager_shows("return document.querySelector('.meeting__live .card__note')?.textContent ?? null;",
                              json::Value("Discard this recording? Its audio is deleted and nothing is transcribed.")));
    EXPECT_TRUE(screenshot("views-in-program-meeting-cancel.png"));
    const std::size_t ticks = events("meeting-state").size();
    ASSERT_TRUE(click("Keep recording"));
    // The recorder reports its next second, and nothing was thrown away meanwhile.
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return events("meeting-state").size() > ticks; }, 100ms));
    EXPECT_EQ(events("meeting-state").back()["phase"], "recording");
    EXPECT_EQ(output().find("meeting recording canceled"), std::string::npos);
    EXPECT_TRUE(manager_shows("return !!document.querySelector('.meeting__live-actions .btn--primary');", json::Value(true)));

    ASSERT_TRUE(click("Stop"));
    // Processing ends with the finished meeting opening by itself.
    ASSERT_TRUE(manager_shows("return document.querySelector('.screen__title').textContent;", json::Value("Meeting"),
                              180s))
        << json::write_compact(seen) << output();
    std::vector<std::string> phases;
    for (const auto& e : events("meeting-state")) {
        const std::string p = e["phase"];
        if (phases.empty() || phases.back() != p) phases.push_back(p);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"recording", "transcribing", "idle", "done"}));

    // The detail shows what was stored: no summary yet, and the transcript with its speakers.
    const std::string id = events("meeting-state").back()["meetingId"];
    const fs::path folder = scratch_.app() / "meetings" / id;
    EXPECT_FALSE(fs::exists(folder / "summary.md"));
    EXPECT_EQ(manager("return document.querySelector('.card.card__note')?.textContent ?? null;"),
              json::Value("No summary for this meeting yet. Write summary"));
    std::ifstream transcript_file(folder / "transcript.json");
    const auto transcript = json::parse_strict(std::string((std::istreambuf_iterator<char>(transcript_file)),
                                                           std::istreambuf_iterator<char>()));
    ASSERT_TRUE(transcript && transcript->is_array() && !transcript->empty()) << output();
    json::Value rows = manager(
        "return [...document.querySelectorAll('.meeting__utterance')].map((u) => [u.querySelector('.chip')"
        ".textContent, u.querySelector('.meeting__text').textContent]);");
    ASSERT_EQ(rows.size(), transcript->size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], (*transcript)[i]["who"] == "you" ? "You" : "Others");
        EXPECT_EQ(rows[i][1], (*transcript)[i]["text"]);
    }
    EXPECT_TRUE(manager("return document.querySelector('.screen__sub').textContent;")
                    .get<std::string>()
                    .ends_with(" · audio deleted after transcribing"));
    EXPECT_TRUE(screenshot("views-in-program-meeting.png"));

    // Asking for a summary without the accurate writing model is refused: the reason shows on the meeting, and
    // waits on the list, which holds the meeting with its length.
    ASSERT_TRUE(click("Write summary"));
    EXPECT_TRUE(manager_shows("return document.querySelector('.card__warn')?.textContent ?? null;",
                              json::Value("Meeting summaries need the accurate writing model (Gemma 4B) — install it "
                                          "from Models, then restart the app.")))
        << json::write_compact(seen);
    EXPECT_TRUE(screenshot("views-in-program-meeting-summary-refused.png"));
    ASSERT_TRUE(click("← All meetings"));
    EXPECT_TRUE(manager_shows("return document.querySelector('.card__warn')?.textContent ?? null;",
                              json::Value("Meeting summaries need the accurate writing model (Gemma 4B) — install it "
                                          "from Models, then restart the app.")))
        << json::write_compact(seen);
    ASSERT_TRUE(manager_shows("return [...document.querySelectorAll('.meeting__row .card__note')].map((e) => "
                              "/^0:0[5-9]$/.test(e.textContent));",
                              json::parse_strict("[true]").value()))
        << json::write_compact(seen);
    EXPECT_TRUE(screenshot("views-in-program-meetings.png"));

    // Deleting it asks inline, then removes its folder.
    ASSERT_EQ(manager("document.querySelector('.meeting__row').click(); return true;"), json::Value(true));
    ASSERT_TRUE(manager_shows("return document.querySelector('.screen__title').textContent;", json::Value("Meeting")));
    ASSERT_TRUE(click("Delete meeting"));
    ASSERT_TRUE(click("Delete", "document.querySelector('.meeting__foot')"));
    ASSERT_TRUE(manager_shows("return document.querySelector('.screen__title').textContent + ' ' + "
                              "document.querySelectorAll('.meeting__row').length;",
                              json::Value("Meetings 0")))
        << json::write_compact(seen);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Views, HistoryFollowsANewDictationAndSaysWhenTheWritingModelCouldNotApplyAStyle) {
    // No writing model: an email restyle cannot be composed, and the light clean-up stands in for it.
    scratch_.settings(R"({"firstRunComplete": true, "learningEnabled": true, "keepTranscriptOnClipboard": false})");
    scratch_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    Field field(QUILLOMAT_ROAD_FIELD);
    ASSERT_TRUE(field.ok());
    start(false);
    ASSERT_TRUE(wait_log("whisper warmed")) << output();

    ASSERT_NO_FATAL_FAILURE(show_manager());
    ASSERT_TRUE(open_view("History"));
    EXPECT_EQ(manager("return document.querySelectorAll('.history__text').length;"), json::Value(0));

    // A dictation into another window while History stays open on the manager.
    ASSERT_TRUE(field.take_focus());
    dictate(*program_, kData + "/speech16k.wav");
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return log_lines("dictation").size() == 1; })) << output();
    const json::Value dictation = log_lines("dictation")[0];
    const std::string pasted = dictation["pasted"];
    const std::string raw = dictation["raw"];
    ASSERT_FALSE(pasted.empty()) << json::write_compact(dictation);
    EXPECT_TRUE(manager_shows("return [...document.querySelectorAll('.history__text')].map((e) => e.textContent);",
                              json::Value::array({pasted})))
        << json::write_compact(seen);
    EXPECT_EQ(manager("return document.querySelector('.screen__title').textContent;"), json::Value("History"));

    // Restyled as an email: the page says the style was not applied and what went to the clipboard instead.
    ASSERT_EQ(manager("const s = document.querySelector('.history .card select'); s.value = 'email';"
                      "s.dispatchEvent(new Event('change', { bubbles: true })); return true;"),
              json::Value(true));
    EXPECT_TRUE(manager_shows("return document.querySelector('.history .card [role=\"alert\"]')?.textContent ?? null;",
                              json::Value("\"Email\" couldn't be applied — the writing model gave no usable answer. "
                                          "The light clean-up was copied instead.")))
        << json::write_compact(seen) << output();
    EXPECT_TRUE(poll_until(kWorkDeadline, [&] { return output().find("compose (email) failed (") != std::string::npos; })) << output();
    // What was copied is the light clean-up of the same transcript.
    const json::Value light = manager("return (await window.__QUILLOMAT__.invoke('reformat_text', { raw: " +
                                      json::write_compact(json::Value(raw)) + ", activity: 'light' })).text;");
    ASSERT_TRUE(light.is_string()) << json::write_compact(light);
    EXPECT_TRUE(poll_until(kWorkDeadline, [&] { return clipboard() == light.get<std::string>(); }))
        << "clipboard: " << clipboard() << " light: " << light.get<std::string>();
    EXPECT_TRUE(screenshot("views-in-program-history-restyle.png"));
}

// Each view of the manager at the screen's full size and at the window's minimum, after real dictations,
// labels and a fix, with saved corrections, rules and a finished meeting on disk: nothing sticks out of its
// box in the window's own engine. The screenshots stay beside the build for a look by eye.
TEST_F(Views, EveryViewFitsAtTheLargestAndTheSmallestWindow) {
    scratch_.settings(R"({"firstRunComplete": true, "learningEnabled": true, "keepTranscriptOnClipboard": false,
        "activeWhisper": "whisper-base-en", "customVocabulary": ["Kaveth", "Supabase", "kubectl"],
        "correctionMap": [{"from": "kavvet", "to": "Kaveth", "enabled": true, "riskOverride": false, "quarantineReason": null},
                          {"from": "their", "to": "Thayer", "enabled": false, "riskOverride": false,
                           "quarantineReason": "common English word"}],
        "appModeRules": [{"exe": "thunderbird", "activity": "email"}, {"exe": "gnome-terminal-server", "activity": "raw"}]})");
    scratch_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    // The shipped catalog, its base English model being this test's tiny one, so that Models lists real entries
    // and the check before loading passes.
    {
        std::ifstream in(std::string(QUILLOMAT_BINARY_DIR) + "/resources/catalog/models.json");
        auto catalog = json::parse_strict(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        ASSERT_TRUE(catalog) << catalog.error();
        std::string sha = sh("sha256sum '" + kData + "/tiny-whisper.bin'");
        sha.resize(64);
        for (auto& m : (*catalog)["models"]) {
            if (m["id"] != "whisper-base-en") continue;
            m["sizeBytes"] = fs::file_size(kData + "/tiny-whisper.bin");
            m["sha256"] = sha;
        }
        fs::create_directories(scratch_.resources() / "catalog");
        std::ofstream(scratch_.resources() / "catalog" / "models.json") << json::write_pretty(*catalog);
    }
    // A meeting as the recorder leaves it once processed.
    const fs::path meeting = scratch_.app() / "meetings" / "mtg-1765000000000";
    fs::create_directories(meeting);
    std::ofstream(meeting / "meta.json") << R"({"id": "mtg-1765000000000", "title": "", "startedAt": 1765000000000,
        "seconds": 1805.5, "state": "done", "hasAudio": false, "hasSummary": true, "summaryFailed": false,
        "capturedSystemAudio": true})";
    std::ofstream(meeting / "transcript.json")
        << R"([{"t": 0.4, "who": "you", "text": "Shall we start with the release?"},
               {"t": 7.9, "who": "others", "text": "Yes. The beta build passed overnight, so Friday looks fine."}])";
    std::ofstream(meeting / "summary.md") << "## Decisions\n- Ship the beta on Friday.\n";
    ASSERT_NO_FATAL_FAILURE(start_and_dictate_into_a_field(3));

    // One dictation marked correct and one fixed, through Review as a user does.
    ASSERT_NO_FATAL_FAILURE(show_manager());
    ASSERT_TRUE(open_view("Review"));
    ASSERT_TRUE(manager_shows("return document.querySelectorAll('.panel.review').length;", json::Value(3)));
    ASSERT_TRUE(click("Correct", "document.querySelector('.panel.review')"));
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return log_lines("label").size() == 1; }));
    ASSERT_TRUE(manager_shows("return document.querySelectorAll('.panel.review .chip--green').length;", json::Value(1)));
    ASSERT_TRUE(click("Fix…", "document.querySelector('.panel.review')"));
    ASSERT_EQ(manager("const t = document.querySelector('.review__edit'); const set = Object.getOwnPropertyDescriptor("
                      "HTMLTextAreaElement.prototype, 'value').set; set.call(t, 'Ask Kaveth whether the invoice went out.');"
                      "t.dispatchEvent(new Event('input', { bubbles: true })); return true;"),
              json::Value(true));
    ASSERT_TRUE(click("Save fix"));
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return log_lines("label").size() == 2; }));

    // Elements reaching past the surface they sit in, or a window that scrolls as well as its view.
    const std::string faults =
        "const out = []; const content = document.querySelector('.content').getBoundingClientRect();"
        "const name = (el) => el.tagName.toLowerCase() + '.' + [...el.classList].join('.') + ' \"' + "
        "(el.textContent || '').trim().slice(0, 30) + '\"';"
        "for (const el of document.querySelectorAll('.content *')) {"
        "  const r = el.getBoundingClientRect(); if (r.width === 0 || r.height === 0) continue;"
        "  if (el.closest('.meeting__transcript') && !el.classList.contains('meeting__transcript')) continue;"
        "  const box = el.parentElement.closest('.card, .panel, .dash-box, .dstat, .banner, td, .screen__head, .row');"
        "  if (box) { const b = box.getBoundingClientRect();"
        "    if (r.left < b.left - 0.5 || r.right > b.right + 0.5) out.push(name(el) + ' outside ' + name(box)); }"
        "  if (r.left < content.left - 0.5 || r.right > content.right + 0.5) out.push(name(el) + ' outside the pane'); }"
        "const pane = document.querySelector('.content');"
        "if (pane.scrollWidth > pane.clientWidth) out.push('the pane scrolls sideways');"
        "const frame = document.querySelector('.manager');"
        "if (frame.scrollHeight > frame.clientHeight + 1) out.push('the window scrolls as well');"
        "return out;";
    const std::vector<std::string> views = {"Overview", "Meetings", "History", "Models", "Preferences", "Review",
                                            "Diagnostics"};
    const std::vector<std::pair<int, int>> sizes = {{1280, 800}, {720, 520}};
    for (const auto& [width, height] : sizes) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        // The screen is 1280x800: at that size the window's frame lies outside it, which no one sees here.
        ASSERT_TRUE(resize(width, height)) << size << " " << json::write_compact(seen);
        for (const auto& view : views) {
            SCOPED_TRACE(view + " at " + size);
            ASSERT_TRUE(open_view(view)) << json::write_compact(seen);
            EXPECT_EQ(manager(faults), json::Value::array());
            std::string file = view;
            for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(screenshot("views-in-program-" + file + "-" + size + ".png"));
        }
    }
}

TEST_F(Views, AMeetingCutShortByAKillReadsAsSuchAndShowsWhereItsAudioIs) {
    scratch_.settings(R"({"firstRunComplete": true})");
    scratch_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    // The desktop's opener, as a stand-in that notes what it was asked to open.
    const fs::path bin = scratch_.root() / "bin";
    fs::create_directories(bin);
    const fs::path opened = scratch_.root() / "opened.txt";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    path_first_ = bin.string();
    start(false);
    ASSERT_TRUE(wait_log("whisper warmed")) << output();
    ASSERT_NO_FATAL_FAILURE(show_manager());
    ASSERT_TRUE(click("Meetings", "document.querySelector('.nav')"));
    ASSERT_TRUE(click("● Record meeting"));
    sh("paplay -d mic_feed " + kData + "/speech16k.wav & paplay " + kData + "/speech48k-stereo.wav; wait");
    const std::string clock =
        "const t = document.querySelector('.meeting__live .card__title')?.textContent ?? '';"
        "const m = /^Recording · (\\d+):(\\d\\d)$/.exec(t); return m ? Number(m[1]) * 60 + Number(m[2]) : t;";
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return (seen = manager(clock)).is_number() && seen.get<int>() >= 6; }, 100ms))
        << json::write_compact(seen);
    const std::string id = events("meeting-state").back()["meetingId"];
    const fs::path folder = scratch_.app() / "meetings" / id;

    // Killed outright; the next start finds the meeting cut short.
    ASSERT_EQ(kill(program_->pid(), SIGKILL), 0);
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return program_->exited(); }));
    start(false);
    ASSERT_TRUE(wait_log("whisper warmed")) << output();
    ASSERT_NO_FATAL_FAILURE(show_manager());
    ASSERT_TRUE(click("Meetings", "document.querySelector('.nav')"));
    ASSERT_TRUE(manager_shows("return /^0:(0[6-9]|[1-5][0-9]) · interrupted$/.test(document.querySelector('.meeting__row .card__note')?.textContent);",
                              json::Value(true)))
        << json::write_compact(manager("return document.querySelector('.meeting__row .card__note')?.textContent ?? null;"));
    ASSERT_EQ(manager("document.querySelector('.meeting__row').click(); return true;"), json::Value(true));
    ASSERT_TRUE(manager_shows("return document.querySelector('.screen__title').textContent === 'Meeting';", json::Value(true)));
    json::Value cards = json::Value::array();
    cards.push_back("No transcript or summary — the recording was cut short when Quillomat closed, before it could be processed.");
    cards.push_back("The audio recorded until then is kept in " + folder.string() + "Show folder");
    cards.push_back("TranscriptNot transcribed — the recording was interrupted.");
    EXPECT_EQ(manager("return [...document.querySelectorAll('.card')].map((c) => c.textContent);"), cards);
    EXPECT_TRUE(manager("return document.querySelector('.screen__sub').textContent;").get<std::string>().ends_with(" · audio kept"));
    EXPECT_EQ(manager("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Copy as markdown');"),
              json::Value(false));
    ASSERT_TRUE(click("Show folder"));
    EXPECT_TRUE(poll_until(kWorkDeadline, [&] {
        std::ifstream in(opened);
        std::string line;
        return std::getline(in, line) && line == folder.string();
    }));
    ASSERT_TRUE(click("Delete meeting"));
    EXPECT_TRUE(manager_shows("return document.querySelector('.meeting__foot .screen__sub')?.textContent ?? null;",
                              json::Value("Delete this meeting and its audio?")));
    EXPECT_TRUE(screenshot("views-in-program-meeting-interrupted.png"));

    // What an hour of kept audio takes, as the preferences give it, is what the recorder wrote.
    const double seconds = json::parse_strict(q::files::read_all(folder / "meta.json").value()).value()["seconds"].get<double>();
    const double bytes = static_cast<double>(fs::file_size(folder / "mic.wav") + fs::file_size(folder / "sys.wav") - 88);
    ASSERT_TRUE(click("Preferences", "document.querySelector('.nav')"));
    const std::string figure =
        "const t = [...document.querySelectorAll('label.toggle')].map((e) => e.textContent).find((x) => x.startsWith('Keep meeting'));"
        "const m = /^Keep meeting recordings \\(~(\\d+) MB per hour\\)$/.exec(t ?? ''); return m ? Number(m[1]) : (t ?? null);";
    ASSERT_TRUE(poll_until(kWorkDeadline, [&] { return (seen = manager(figure)).is_number(); }, 100ms)) << json::write_compact(seen);
    const json::Value label = seen;
    ASSERT_TRUE(label.is_number()) << json::write_compact(label);
    EXPECT_NEAR(label.get<double>(), bytes / seconds * 3600 / 1e6, label.get<double>() * 0.05);
}

}  // namespace
