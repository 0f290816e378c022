/*
 * Checks labelling, listing, evaluation sets, clip counts and wiping against real files in a
 * scratch store. A typical test writes log lines with dictation() and label(), adds clips with
 * touch_clip, calls the function and compares the result with literal values. Because the
 * functions read the store afresh, a test can rewrite the log between calls without resetting
 * anything else. Log messages are captured in logs_ and searched through logged().
 */
#include "learning/samples.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "learning/log_lines.h"
#include "learning/store.h"
#include "learning/test_fixture.h"

namespace q::learning {
namespace {

namespace fs = std::filesystem;
using testing::dictation_json;
using testing::ids;
using testing::label_json;
using testing::ScratchStore;

class SamplesTest : public ScratchStore {
  protected:
    // A log that cannot be read gives a marker text, so a failed comparison shows what happened
    // instead of dereferencing an empty result.
    std::string log_text() const {
        auto t = files::read_all(dir() / "log.jsonl");
        return t ? *t : std::string("(no log)");
    }
    // Looks for a part of a message, under the mutex that goes with the captured lines.
    bool logged(std::string_view needle) {
        std::lock_guard lock(logs_.mu);
        return std::any_of(logs_.lines.begin(), logs_.lines.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }
};

// Id and time are separate arguments so that a test can make the two orders disagree. The default
// pasted text matches the default in Listed.
std::string dictation(const std::string& id, std::uint64_t ts, std::string_view pasted = "text") {
    return dictation_json(id, "raw", pasted, ts) + "\n";
}
// No text becomes a null pointer for label_json, which stands for a null "text" in the line. The
// pointer refers to the by-value parameter and is valid for the length of the call.
std::string label(const std::string& id, std::string_view verdict, std::optional<std::string> text) {
    return label_json(id, verdict, text ? &*text : nullptr) + "\n";
}

// No log is written first, so the id is unknown as well; getting the verdict or text message shows
// that the arguments are checked before the id.
TEST_F(SamplesTest, LabelRejectionsHaveTheirExactTextsAndWriteNothing) {
    struct Case {
        std::string verdict;
        std::optional<std::string> text;
        std::string error;
    };
    // The verdict must match exactly, including case and trailing spaces. Blank covers Unicode
    // white space too, not just ASCII.
    const std::vector<Case> cases{
        {"fixed", "   ", "a fix needs the corrected text"},
        {"fixed", std::nullopt, "a fix needs the corrected text"},
        {"fixed", "", "a fix needs the corrected text"},
        {"fixed", "\u3000\t\u2028", "a fix needs the corrected text"},  // Unicode white space only
        {"Fixed", "the fix", "invalid verdict: Fixed"},
        {"CORRECT", std::nullopt, "invalid verdict: CORRECT"},
        {"correct ", std::nullopt, "invalid verdict: correct "},
        {"", std::nullopt, "invalid verdict: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        const Status s = label_sample("1700000000000", c.verdict, c.text);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.error);
    }
    // A rejected label must not even create the log.
    EXPECT_FALSE(fs::exists(dir() / "log.jsonl"));
}

TEST_F(SamplesTest, LabelAppendsOneLineInTheLogFormatWithTheTextAsGiven) {
    write_log(dictation("1700000000000", 1700000000000));
    // The label's time is taken inside label_sample, so the test brackets it between two readings
    // of the same clock.
    const std::uint64_t before = now_unix_ms();
    ASSERT_TRUE(label_sample("1700000000000", "fixed", "  Tea time \n"));
    ASSERT_TRUE(label_sample("1700000000000", "correct", "kept anyway"));
    const std::uint64_t after = now_unix_ms();

    const std::string text = log_text();
    const auto lines = parse_log_lines(text);
    // One dictation line plus two labels. The count is asserted because the loop below indexes
    // into the lines.
    ASSERT_EQ(lines.size(), 3u) << text;
    // Each pair is the text before and after the time, the one part that cannot be known
    // beforehand. In these raw strings \n is the two-character JSON escape, so the fix's line
    // break and outer spaces must survive.
    const std::vector<std::pair<std::string, std::string>> expected{
        {R"({"kind":"label","id":"1700000000000","ts":)", R"(,"verdict":"fixed","text":"  Tea time \n"})"},
        {R"({"kind":"label","id":"1700000000000","ts":)", R"(,"verdict":"correct","text":"kept anyway"})"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Index 0 is the dictation line, so the labels start one further on.
        const json::Value& line = lines[i + 1];
        ASSERT_TRUE(line["ts"].is_number_unsigned());
        const std::uint64_t ts = line["ts"].get<std::uint64_t>();
        EXPECT_GE(ts, before);
        EXPECT_LE(ts, after);
        EXPECT_EQ(json::write_compact(line), expected[i].first + std::to_string(ts) + expected[i].second);
    }
    // The final line feed matters: without it the next appended line would run into this one.
    EXPECT_TRUE(text.ends_with("\"kept anyway\"}\n"));

    // The "correct" label's text shows as the corrected text.
    const auto samples = list_samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].verdict, "correct");
    EXPECT_EQ(samples[0].correctedText, "kept anyway");
}

// Only a logged dictation can be labelled: an id that names none, or names only a label, adds nothing.
TEST_F(SamplesTest, LabelsForSamplesThatDoNotExistAreRefused) {
    // The second id has a label but no dictation line, which must not be enough to make it known.
    write_log(dictation("1700000000000", 1700000000000) + label("1700000000009", "correct", ""));
    const std::string before = log_text();
    // "170000000000" is the logged id without its last digit and "1700000000000 " has a space
    // added, so neither a prefix match nor trimming would pass.
    for (const std::string id : {"no such id", "1700000000009", "170000000000", "1700000000000 ", ""}) {
        SCOPED_TRACE(id);
        const Status s = label_sample(id, "correct", std::nullopt);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "unknown sample id: " + id);
    }
    EXPECT_EQ(log_text(), before);
    // The real id is accepted with the same arguments, so the refusals above come from the ids
    // alone.
    EXPECT_TRUE(label_sample("1700000000000", "correct", std::nullopt));
}

// The part of a sample that the join decides. With these defaults, {a} means an unlabelled sample
// whose pasted text is "text".
struct Listed {
    std::string id;
    std::optional<std::string> verdict;
    std::optional<std::string> corrected;
    std::string pasted = "text";
};
// EXPECT_EQ on vectors of Listed needs this comparison.
bool operator==(const Listed& a, const Listed& b) {
    return a.id == b.id && a.verdict == b.verdict && a.corrected == b.corrected && a.pasted == b.pasted;
}
// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch readably,
// with "-" for an absent value.
void PrintTo(const Listed& l, std::ostream* os) {
    *os << l.id << "/" << l.verdict.value_or("-") << "/" << l.corrected.value_or("-") << "/" << l.pasted;
}

// Each case is a whole log with the list it must give. The join depends on file order, so the
// order of the concatenated lines is part of the case.
TEST_F(SamplesTest, ListingJoinsLabelsOrdersAndSkipsUnusableLines) {
    const std::string a = "1700000000001", b = "1700000000002", c = "1700000000003";
    struct Case {
        const char* name;
        std::string log;
        std::vector<Listed> expected;
    };
    // In the ordering case a has time 9 and comes first. b and c share time 5 and come out in id
    // order although c was written first. "0" has no time and "1" has -4; both count as 0 and end
    // the list, again in id order.
    const std::vector<Case> cases{
        {"last label wins, a null text clears the fix",
         dictation(a, 1) + label(a, "fixed", "tea") + label(a, "correct", std::nullopt),
         {{a, "correct", std::nullopt}}},
        {"label before its dictation line is ignored", label(a, "fixed", "tea") + dictation(a, 1), {{a}}},
        {"label without a dictation line is ignored", dictation(a, 1) + label(b, "fixed", "tea"), {{a}}},
        {"a second dictation line replaces the sample and its label",
         dictation(a, 1, "first") + label(a, "correct", std::nullopt) + dictation(a, 1, "second"),
         {{a, std::nullopt, std::nullopt, "second"}}},
        {"a label after the replacing line counts",
         dictation(a, 1, "first") + dictation(a, 1, "second") + label(a, "fixed", "third"),
         {{a, "fixed", "third", "second"}}},
        {"newest first, equal ts in id order, missing or negative ts last",
         dictation(c, 5) + dictation(b, 5) + dictation(a, 9) +
             R"({"kind":"dictation","id":"0","pasted":"text"})" "\n" +
             R"({"kind":"dictation","id":"1","ts":-4,"pasted":"text"})" "\n",
         {{a}, {b}, {c}, {"0"}, {"1"}}},
        {"CR LF endings, blank, broken and unusable lines",
         "\n   \n" + dictation_json(a, "raw", "text", 1) + "\r\n" + R"({"kind":"dictation","id":)" "\n" +
             R"({"kind":"Dictation","id":"9","pasted":"text"})" "\n" +
             R"({"kind":"dictation","id":9,"pasted":"text"})" "\n" + R"({"id":"8","pasted":"text"})" "\n" +
             R"(["kind","dictation"])" "\n" + R"({"kind":"label","id":")" + a +
             R"(","verdict":"fixed","text":"tea"})",  // last line without LF
         {{a, "fixed", "tea"}}},
        {"a label whose verdict is not a string gives null", dictation(a, 1) +
             R"({"kind":"label","id":")" + a + R"(","verdict":3,"text":"tea"})" "\n",
         {{a, std::nullopt, "tea"}}},
        {"empty log", "", {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        write_log(tc.log);
        std::vector<Listed> got;
        // Copied into Listed so that the times and other fields, which these cases do not judge,
        // stay out of the comparison.
        for (const auto& s : list_samples()) got.push_back({s.id, s.verdict, s.correctedText, s.pasted});
        EXPECT_EQ(got, tc.expected);
    }
}

TEST_F(SamplesTest, SampleFieldsAreReadLeniently) {
    touch_clip("1700000000001.wav");
    // A folder with a clip's name: hasAudio asks only whether the entry exists, so the second
    // sample is expected to have audio.
    fs::create_directories(audio() / "folder.wav");
    // Each line bends some fields. A number as app gives null, an integer 3 is accepted as
    // seconds, the string "2" is not and gives 0.0, and absent texts become empty strings.
    write_log(
        R"({"kind":"dictation","id":"1700000000001","ts":1700000000001,"app":"code.exe","raw":"r","formatted":"f","pasted":"p","seconds":1.2999999523162842,"audio":"1700000000001.wav"})"
        "\n"
        R"({"kind":"dictation","id":"1700000000002","ts":1700000000002,"app":7,"seconds":3,"audio":"folder.wav"})"
        "\n"
        R"({"kind":"dictation","id":"1700000000003","ts":1700000000003,"app":null,"seconds":"2","audio":"pruned.wav"})"
        "\n"
        R"({"kind":"dictation","id":"1700000000004","ts":1700000000004,"audio":"../log.jsonl"})"
        "\n"
        R"({"kind":"dictation","id":"1700000000005","ts":1700000000005,"audio":null})"
        "\n");
    // Newest first, so the reverse of the order in the log. Comparing the compact JSON also fixes
    // the key names, their order and the explicit nulls.
    const std::vector<std::string> expected{
        R"({"id":"1700000000005","ts":1700000000005,"app":null,"raw":"","formatted":"","pasted":"","seconds":0.0,"hasAudio":false,"verdict":null,"correctedText":null})",
        // A clip name that leaves the clip folder is no clip, even though the file exists.
        R"({"id":"1700000000004","ts":1700000000004,"app":null,"raw":"","formatted":"","pasted":"","seconds":0.0,"hasAudio":false,"verdict":null,"correctedText":null})",
        R"({"id":"1700000000003","ts":1700000000003,"app":null,"raw":"","formatted":"","pasted":"","seconds":0.0,"hasAudio":false,"verdict":null,"correctedText":null})",
        R"({"id":"1700000000002","ts":1700000000002,"app":null,"raw":"","formatted":"","pasted":"","seconds":3.0,"hasAudio":true,"verdict":null,"correctedText":null})",
        R"({"id":"1700000000001","ts":1700000000001,"app":"code.exe","raw":"r","formatted":"f","pasted":"p","seconds":1.3,"hasAudio":true,"verdict":null,"correctedText":null})",
    };
    const json::Value listed = samples_to_value(list_samples());
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(json::write_compact(listed[i]), expected[i]);
}

TEST_F(SamplesTest, ListingKeepsTheNewest500) {
    std::string log;
    // One more than kListedSamples, so exactly one sample has to go.
    const auto all = ids(1700000000000, 501);
    for (std::size_t i = 0; i < all.size(); ++i) log += dictation(all[i], 1700000000000 + i);
    write_log(log);
    const auto samples = list_samples();
    ASSERT_EQ(samples.size(), 500u);
    EXPECT_EQ(samples.front().id, all.back());
    // all[0] is the oldest and the one dropped, which leaves all[1] at the end.
    EXPECT_EQ(samples.back().id, all[1]);
}

TEST_F(SamplesTest, AnInvalidUtf8LineIsSkippedAndLoggedWhileTheRestIsRead) {
    // \xC3 opens a two-byte UTF-8 sequence, but \x28 is an ordinary "(" and cannot continue it, so
    // the second line is invalid.
    const std::string a = "1700000000001", b = "1700000000002";
    // Written by hand: the JSON writer would have repaired the byte.
    write_log(dictation(a, 1) + R"({"kind":"dictation","id":")" + b + "\",\"pasted\":\"bad \xC3\x28 byte\"}\n" +
              label(a, "fixed", "tea") + label(b, "fixed", "tea b"));
    // With its dictation line skipped, b exists only as a label, and the listing ignores such
    // labels.
    const auto samples = list_samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].id, a);
    EXPECT_EQ(samples[0].correctedText, "tea");
    EXPECT_TRUE(logged("learning: skipped log line 2: not valid UTF-8"));
    // b's label still counts, with the empty pasted text of a record whose dictation line was lost.
    std::vector<std::pair<std::string, std::string>> text;
    // Turned into std::pair, which brings the comparison that EXPECT_EQ needs.
    for (const auto& p : load_text_eval_set()) text.emplace_back(p.pasted, p.expected);
    const std::vector<std::pair<std::string, std::string>> expected{{"text", "tea"}, {"", "tea b"}};
    EXPECT_EQ(text, expected);
}

TEST_F(SamplesTest, EvaluationSetsJoinLabelsInIdOrder) {
    const std::string a = "1700000000001", b = "1700000000002", c = "1700000000003", d = "1700000000004",
                      e = "1700000000005", f = "1700000000006", g = "1700000000007";
    // c gets no clip on purpose. d and e do have one, so their absence from the audio set can only
    // come from a label without a usable text.
    touch_clip(a + ".wav");
    touch_clip(b + ".wav");
    touch_clip(d + ".wav");
    touch_clip(e + ".wav");
    // The lines are deliberately out of id order: g is written first but must come last in the
    // text set.
    write_log(
        // g: a fix with no dictation line at all; the text pair has an empty pasted text.
        label(g, "fixed", " tea ") +
        // b: labelled before its dictation line: counts here.
        label(b, "correct", std::nullopt) + dictation(b, 2, "b pasted") +
        // a: fixed, then fixed again.
        dictation(a, 1, "a pasted") + label(a, "fixed", "first") + label(a, "fixed", "a fixed") +
        // c: clip pruned; text set only.
        dictation(c, 3, "c pasted") + label(c, "fixed", "c fixed") +
        // d: "correct" with a blank pasted text; e: "fixed" with a blank text; f: unlabelled.
        dictation(d, 4, "  ") + label(d, "correct", std::nullopt) + dictation(e, 5, "e pasted") +
        label(e, "fixed", "  ") + dictation(f, 6, "f pasted"));

    std::vector<std::pair<std::string, std::string>> text;
    for (const auto& p : load_text_eval_set()) text.emplace_back(p.pasted, p.expected);
    // d, e and f are missing: a blank pasted text, a blank fix and no label. The spaces around g's
    // fix are kept.
    const std::vector<std::pair<std::string, std::string>> text_expected{
        {"a pasted", "a fixed"}, {"b pasted", "b pasted"}, {"c pasted", "c fixed"}, {"", " tea "}};
    EXPECT_EQ(text, text_expected);

    std::vector<std::pair<fs::path, std::string>> clips;
    for (const auto& item : load_audio_eval_set()) clips.emplace_back(item.clip, item.reference);
    // Only a and b have both a clip on disk and a usable text. c lost its clip, and g has no
    // dictation line to name one.
    const std::vector<std::pair<fs::path, std::string>> clips_expected{{audio() / (a + ".wav"), "a fixed"},
                                                                        {audio() / (b + ".wav"), "b pasted"}};
    EXPECT_EQ(clips, clips_expected);
}

TEST_F(SamplesTest, AudioStatsCountsRegularFilesOnly) {
    EXPECT_EQ(json::write_compact(audio_stats_to_value(audio_stats())), R"({"clips":0,"bytes":0})");
    fs::create_directories(audio() / "sub");
    std::ofstream(audio() / "sub" / "inner.wav") << "not counted";
    std::ofstream(audio() / "1.wav") << "1234";
    std::ofstream(audio() / "notes.txt") << "0123456789";
    // The link points at a regular file, so following it would count those 4 bytes twice.
    fs::create_symlink(audio() / "1.wav", audio() / "link.wav");
    // 1.wav with 4 bytes and notes.txt with 10 make 2 clips and 14 bytes. The extension does not
    // matter, and the file inside sub is not reached because the walk does not descend.
    EXPECT_EQ(json::write_compact(audio_stats_to_value(audio_stats())), R"({"clips":2,"bytes":14})");
}

TEST_F(SamplesTest, WipeDeletesLogAndClipsAndKeepsTheFolder) {
    // Nothing to delete is no failure.
    ASSERT_TRUE(wipe_samples());
    EXPECT_TRUE(list_samples().empty());

    write_log(dictation("1700000000001", 1));
    touch_clip("1700000000001.wav");
    // Shows that there is something to wipe; otherwise the empty results below would prove
    // nothing.
    ASSERT_EQ(list_samples().size(), 1u);
    ASSERT_TRUE(wipe_samples());
    EXPECT_FALSE(fs::exists(dir() / "log.jsonl"));
    EXPECT_FALSE(fs::exists(audio()));
    // Only the log and the clip folder go; the learning folder around them stays.
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_TRUE(list_samples().empty());
    EXPECT_EQ(audio_stats().clips, 0u);
}

TEST_F(SamplesTest, WipeReportsADeletionThatFails) {
    // A log path that cannot be removed: a folder with content.
    fs::create_directories(dir() / "log.jsonl" / "inside");
    // The clips are deleted second, so this one shows whether a failure on the log stops the rest.
    touch_clip("1700000000001.wav");
    const Status s = wipe_samples();
    ASSERT_FALSE(s);
    // Only the start is compared, since the remainder is the system's own error message.
    EXPECT_TRUE(s.error().starts_with("could not delete the dictation log: ")) << s.error();
    EXPECT_EQ(s.error().find(root_.string()), std::string::npos) << "no data path shown: " << s.error();
    EXPECT_FALSE(fs::exists(audio())) << "the clips are still wiped";
    EXPECT_TRUE(logged("learning: wipe failed: could not delete"));
}

TEST_F(SamplesTest, WithoutADataFolderReadersAreEmptyAndWritersSayWhy) {
    // A labelled dictation with a clip would fill every reader, so the empty results below come
    // from the missing data folder and not from an empty store.
    write_log(dictation("1700000000001", 1) + label("1700000000001", "fixed", "tea"));
    touch_clip("1700000000001.wav");
    // A regular file where the data home should be: no folder can exist beneath it, so the lookup
    // of the learning folder fails.
    const fs::path blocker = root_ / "not-a-folder";
    std::ofstream(blocker) << "x";
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);

    // These two calls have valid arguments and therefore get as far as the folder lookup, which
    // comes before the id is searched.
    EXPECT_EQ(label_sample("1", "correct", std::nullopt).error(), "no app data dir");
    EXPECT_EQ(label_sample("1", "fixed", "tea").error(), "no app data dir");
    // The verdict is checked first.
    EXPECT_EQ(label_sample("1", "wrong", std::nullopt).error(), "invalid verdict: wrong");
    EXPECT_EQ(label_sample("1", "fixed", std::nullopt).error(), "a fix needs the corrected text");
    EXPECT_EQ(wipe_samples().error(), "no app data dir");
    EXPECT_TRUE(list_samples().empty());
    EXPECT_EQ(audio_stats().clips, 0u);
    EXPECT_TRUE(load_text_eval_set().empty());
    EXPECT_TRUE(load_audio_eval_set().empty());
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    EXPECT_TRUE(fs::exists(dir() / "log.jsonl")) << "nothing was wiped";
}

}  // namespace
}  // namespace q::learning
