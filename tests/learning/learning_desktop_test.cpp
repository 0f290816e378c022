// Learning end to end: dictations into the real program under the test desktop, labelled through the manager
// page's bridge, promoted by the learning pass into settings.json, and the scheduled pass trying vocabulary
// terms on the stored clips. The generated speech model recognises junk, so the labels are built from what it
// recognised, and the checks follow the rules, never the words.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "dictation/engine.h"
#include "learning/pass.h"
#include "learning/store.h"
#include "support/dictate.h"
#include "support/poll.h"
#include "support/scratch_home.h"

namespace {

using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::kWorkDeadline;
namespace fs = std::filesystem;
namespace json = q::json;

const std::string kData = QUILLOMAT_TEST_DATA;

// The pasted text as logged, without the trailing space a pasted dictation gets.
std::string s_pasted(const json::Value& sample) {
    std::string t = sample["pasted"].get<std::string>();
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// The one word the generated model heard, lower-cased, without the full stop the formatter gave it.
std::string heard_word(const json::Value& sample) {
    std::string t = s_pasted(sample);
    while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();
    return q::text::to_lower(t);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class LearningDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
        home_.model(kData + "/tiny-whisper.bin", "ggml-base.en.bin");
    }
    void TearDown() override { program_.reset(); }

    fs::path app() const { return home_.app(); }
    fs::path settings_file() const { return app() / "settings.json"; }
    void settings(const std::string& text) { home_.settings(text); }

    // The program, its first scheduled pass `first_pass` after start; ready to dictate and to take calls.
    void start(std::chrono::milliseconds first_pass) {
        program_.reset();
        auto env = home_.env();
        env["QUILLOMAT_PROBE_FIRST_PASS_MS"] = std::to_string(first_pass.count());
        program_ = std::make_unique<Child>(std::vector<std::string>{QUILLOMAT_LEARNING_PROBE}, env);
        ASSERT_TRUE(wait_log("startup: model ready, dictation enabled")) << transcript();
        ASSERT_TRUE(wait_log("whisper warmed")) << transcript();
        ASSERT_TRUE(program_->wait_line(
            [](const std::string& l) { return l.starts_with("probe: loaded manager"); }, kWorkDeadline))
            << transcript();
    }

    bool wait_log(const std::string& prefix, std::chrono::milliseconds limit = 60s) {
        return program_
            ->wait_line([&](const std::string& l) { return l.starts_with("[quillomat] " + prefix); }, limit)
            .has_value();
    }

    // invoke(name, args) from the manager page: the answer as JSON, or a string "rejected: ...".
    json::Value invoke(const std::string& name, const std::string& args_js = "{}") {
        const std::string id = std::to_string(++evals_);
        program_->send("eval " + id + " manager try { return await window.__QUILLOMAT__.invoke(" +
                       json::write_compact(json::Value(name)) + ", " + args_js +
                       "); } catch (e) { return 'rejected: ' + (e instanceof Error ? e.message : e); }");
        auto line = program_->wait_line(
            [&](const std::string& l) { return l.starts_with("probe: eval " + id + " "); }, 60s);
        if (!line) return "timeout";
        const std::string rest = line->substr(("probe: eval " + id + " ").size());
        if (!rest.starts_with("ok ")) return "error: " + rest;
        return json::parse_strict(rest.substr(3)).value_or(json::Value("unparsable: " + rest));
    }

    std::size_t copied() {
        std::size_t n = 0;
        for (const auto& l : program_->lines())
            n += l.starts_with("probe: event recording-state {\"state\":\"copied\"");
        return n;
    }

    std::string transcript() {
        std::string all;
        for (const auto& l : program_->lines()) all += l + "\n";
        return all + program_->stderr_text();
    }

    q::testing::ScratchHome home_{"learning"};
    std::unique_ptr<Child> program_;
    int evals_ = 0;
};

// What an earlier run left in the log: dictations with their clip names but, as the log allows, without
// clips.
void seed_history(const fs::path& log, const std::vector<std::pair<std::string, std::string>>& fixes) {
    fs::create_directories(log.parent_path());
    std::ofstream out(log, std::ios::binary | std::ios::app);
    std::uint64_t ts = 1'600'000'000'000;
    for (const auto& [pasted, fixed] : fixes) {
        out << q::learning::dictation_line(ts, "code", pasted, pasted, pasted, 2.0f, false) << "\n";
        json::Value label = {{"kind", "label"},
                             {"id", std::to_string(ts)},
                             {"ts", ts + 1},
                             {"verdict", "fixed"},
                             {"text", fixed}};
        out << json::write_compact(label) << "\n";
        ++ts;
    }
}

std::string js(const std::string& s) {
    return json::write_compact(json::Value(s));
}

// Values compared without their key order: the page's answers pass through the probe's script evaluation,
// which does not keep it (the order of the program's own JSON is checked where it is written).
nlohmann::json plain(const json::Value& v) {
    return nlohmann::json::parse(v.dump());
}
nlohmann::json plain(const char* text) {
    return nlohmann::json::parse(text);
}

TEST_F(LearningDesktop, LabelledDictationsArePromotedKeptAcrossARestartAndRevertible) {
    settings(R"({"firstRunComplete": true, "learningEnabled": true, "keepTranscriptOnClipboard": false})");
    // The generated model hears one random word per dictation, so no two dictations share a word; two earlier
    // dictations give the pair that is fixed twice, and two more a pair the risk check refuses.
    seed_history(app() / "learning" / "log.jsonl", {{"ship the zorbo build", "ship the Zorba build"},
                                                    {"zorbo is green", "Zorba is green"},
                                                    {"check the cluster log", "check the Klaster log"},
                                                    {"a cluster again", "a Klaster again"}});
    start(1h);
    for (std::size_t i = 1; i <= 4; ++i) {
        q::testing::dictate(*program_, kData + "/speech16k.wav");
        ASSERT_TRUE(q::testing::poll_until(60s, [&] { return copied() == i; })) << transcript();
    }
    // Each dictation is logged right after its "copied" state.
    json::Value samples;
    EXPECT_TRUE(q::testing::poll_until(
        kWorkDeadline,
        [&] {
            samples = invoke("list_samples");
            return samples.is_array() && samples.size() == 8;
        },
        200ms));
    ASSERT_TRUE(samples.is_array()) << samples;
    ASSERT_EQ(samples.size(), 8u) << samples;
    std::vector<json::Value> dictated;  // oldest first
    for (const auto& s : samples) {
        if (s["app"] == "code") continue;
        EXPECT_EQ(s["hasAudio"], true) << s;
        dictated.insert(dictated.begin(), s);
    }
    ASSERT_EQ(dictated.size(), 4u);

    // The user fixes the first (one word changed), adds a name to the next two, and accepts the last.
    auto label = [&](const json::Value& s, const std::string& verdict, const std::string& text) {
        EXPECT_EQ(invoke("label_sample",
                         "{id: " + js(s["id"]) + ", verdict: " + js(verdict) + ", text: " + js(text) + "}"),
                  json::Value(nullptr));
    };
    label(dictated[0], "fixed", heard_word(dictated[0]) + "x");
    label(dictated[1], "fixed", s_pasted(dictated[1]) + " Zorbatron");
    label(dictated[2], "fixed", s_pasted(dictated[2]) + " Zorbatron");
    label(dictated[3], "correct", "");
    for (const auto& s : invoke("list_samples")) EXPECT_FALSE(s["verdict"].is_null()) << s;

    const json::Value evaluated = invoke("evaluate_correction_suggestions");
    ASSERT_TRUE(evaluated.is_array() && evaluated.size() >= 2) << evaluated;
    EXPECT_EQ(plain(evaluated[0]),
              plain(R"({"from":"cluster","to":"Klaster","fixes":2,"breaks":0,"evidence":2})"));
    EXPECT_EQ(plain(evaluated[1]),
              plain(R"({"from":"zorbo","to":"Zorba","fixes":2,"breaks":0,"evidence":2})"));
    EXPECT_EQ(
        plain(invoke("mine_dictionary_suggestions")),
        plain(R"([{"term":"Klaster","count":2},{"term":"Zorba","count":2},{"term":"Zorbatron","count":2}])"));

    // Without automatic promotion, and then without learning, the pass only evaluates: not a byte changes.
    for (const char* flags : {"", "set_learning_enabled"}) {
        if (*flags) {
            ASSERT_EQ(invoke("set_learning_enabled", "{enabled: false}"), json::Value(nullptr));
            ASSERT_EQ(invoke("set_auto_promote", "{enabled: true}"), json::Value(nullptr));
        }
        const std::string before = read_file(settings_file());
        const json::Value result = invoke("run_learning_pass");
        EXPECT_EQ(result["evaluated"], evaluated.size()) << result;
        EXPECT_EQ(result["promoted"], json::Value::array()) << result;
        EXPECT_EQ(read_file(settings_file()), before);
    }

    // Both on: the pair fixed twice is promoted; the risky one is cut; one fix is not enough.
    ASSERT_EQ(invoke("set_learning_enabled", "{enabled: true}"), json::Value(nullptr));
    const json::Value result = invoke("run_learning_pass");
    ASSERT_EQ(result["promoted"].size(), 1u) << result;
    const json::Value entry = result["promoted"][0];
    EXPECT_EQ(entry["kind"], "correction");
    EXPECT_EQ(entry["from"], "zorbo");
    EXPECT_EQ(entry["to"], "Zorba");
    EXPECT_EQ(entry["fixes"], 2);
    EXPECT_EQ(entry["reverted"], false);
    EXPECT_EQ(plain(invoke("get_learning_log")), plain(json::Value::array({entry})));
    auto stored = json::parse_strict(read_file(settings_file()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(
        json::write_compact((*stored)["correctionMap"]),
        R"([{"from":"zorbo","to":"Zorba","enabled":true,"riskOverride":false,"quarantineReason":null}])");
    EXPECT_EQ(plain((*stored)["learningLog"]), plain(json::Value::array({entry})));

    // After a restart the promotion is still there, and the scheduled pass, two seconds in, tries the names
    // the user wrote on the clips whose reference holds them: Zorbatron on two clips, with and without the
    // hint.
    start(2s);
    ASSERT_TRUE(wait_log("learning pass: vocabulary trial ran ", 120s)) << transcript();
    ASSERT_TRUE(program_->wait_line(
        [](const std::string& l) {
            return l.starts_with("[quillomat] learning pass: ") && l.find(" promoted") != std::string::npos;
        },
        kWorkDeadline));
    EXPECT_EQ(plain(invoke("get_preferences")["correctionMap"]), plain((*stored)["correctionMap"]));
    std::string trial_line;
    for (const auto& l : program_->lines())
        if (l.starts_with("[quillomat] learning pass: vocabulary trial ran ")) trial_line = l;
    EXPECT_TRUE(trial_line.starts_with("[quillomat] learning pass: vocabulary trial ran 4 recognitions, "))
        << trial_line;
    // The same trial run here on the same clips with the same model says whether the term helped; the program
    // must have promoted it exactly then.
    std::vector<q::learning::AudioEvalItem> clips;
    for (std::size_t i : {1u, 2u}) {
        clips.push_back({app() / "learning" / "audio" / dictated[i]["id"].get<std::string>().append(".wav"),
                         s_pasted(dictated[i]) + " Zorbatron"});
    }
    q::dictation::note_model_file("ggml-base.en.bin");
    q::dictation::note_model_path(app() / "models" / "ggml-base.en.bin");
    const auto trial = q::learning::run_vocabulary_trials({{"Klaster", 2}, {"Zorba", 2}, {"Zorbatron", 2}},
                                                          clips, {}, q::learning::engine_recogniser());
    ASSERT_EQ(trial.tried.size(), 1u);
    EXPECT_EQ(trial.tried[0].trials, 2u) << "both clips recognised with and without the term";
    const json::Value prefs = invoke("get_preferences");
    const json::Value log = invoke("get_learning_log");
    ASSERT_TRUE(log.is_array() && !log.empty()) << log;
    if (!trial.kept.empty()) {
        ASSERT_EQ(log.size(), 2u) << log;
        EXPECT_EQ(log[0]["kind"], "biasing");
        EXPECT_EQ(log[0]["from"], "Zorbatron");
        EXPECT_EQ(log[0]["fixes"], trial.kept[0].fixes);
        EXPECT_EQ(prefs["customVocabulary"], json::Value::array({"Zorbatron"}));
    } else {
        EXPECT_EQ(log.size(), 1u) << log;
        EXPECT_EQ(prefs["customVocabulary"], json::Value::array());
    }
    EXPECT_EQ(plain(log.back()), plain(entry));

    // The user takes the promotion back.
    EXPECT_EQ(invoke("revert_promotion", "{from: 'zorbo'}"), json::Value(nullptr));
    stored = json::parse_strict(read_file(settings_file()));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["correctionMap"], json::Value::array());
    EXPECT_EQ((*stored)["learningLog"][0]["reverted"], true);
    EXPECT_EQ(invoke("get_learning_log").back()["reverted"], true);
}

}  // namespace
