/*
 * Checks how the log is split and which lines survive, then feeds one damaged log to its various
 * readers. Single cases call parse_log_lines on a string. The last test writes a log file with
 * clips beside it and runs listing, evaluation, mining, examples and pruning over it, so that a
 * reader with its own idea of a broken line would give a different count.
 */
#include "learning/log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "learning/eval/miners.h"
#include "learning/examples.h"
#include "learning/prune.h"
#include "learning/samples.h"
#include "learning/test_fixture.h"

namespace q::learning {
namespace {

using namespace q::learning::testing;

class LogLines : public ScratchStore {};

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> ids;  // the "id" of every line that survives, in file order
};

TEST_F(LogLines, KeepsWholeLinesAndSkipsBrokenOnes) {
    const std::vector<SplitCase> cases = {
        {"empty text", "", {}},
        {"lf endings", "{\"id\":\"1\"}\n{\"id\":\"2\"}\n", {"1", "2"}},
        {"crlf endings", "{\"id\":\"1\"}\r\n{\"id\":\"2\"}\r\n", {"1", "2"}},
        {"last line without lf", "{\"id\":\"1\"}\n{\"id\":\"2\"}", {"1", "2"}},
        {"blank and space-only lines", "\n   \n{\"id\":\"3\"}\n\n", {"3"}},
        {"line caught half-written", "{\"id\":\"1\"}\n{\"id\":\"2\",\"ra", {"1"}},
        {"garbage between lines", "{\"id\":\"1\"}\nnot json\n{\"id\":\"4\"}\n", {"1", "4"}},
        {"a byte that is not UTF-8", "{\"id\":\"1\"}\n{\"id\":\"\xff\"}\n{\"id\":\"5\"}", {"1", "5"}},
    };
    // Each surviving line is reduced to its id, so the comparison covers both which lines were
    // kept and their order.
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& v : parse_log_lines(c.text)) got.push_back(v.at("id").get<std::string>());
        EXPECT_EQ(got, c.ids) << c.name;
    }
}

TEST_F(LogLines, OnlyAMissingOrUnreadableFileGivesNothing) {
    EXPECT_FALSE(read_log_lines(dir() / "missing.jsonl"));
    // A folder at the log's path exists but cannot be read as a file, so it must give nothing,
    // just as a missing one does.
    fs::create_directories(dir() / "folder.jsonl");
    EXPECT_FALSE(read_log_lines(dir() / "folder.jsonl"));
    // The second id is a complete two-byte character; the third has only its first byte. Two of
    // the three lines are left, and the list itself still exists.
    write_log("{\"id\":\"1\"}\n{\"id\":\"\xc3\xa9\"}\n{\"id\":\"\xc3\"}\n");
    const auto lines = read_log_lines(dir() / "log.jsonl");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 2u);
}

// A log damaged the ways a crash or a full disk leaves it: a line with a byte that is not UTF-8, a line cut
// off mid-record, and a last line whose line feed never came. Every reader keeps everything else, and each
// damaged line is reported once however many readers read it.
TEST_F(LogLines, EveryReaderSkipsADamagedLineTheSameWayAndItIsReportedOnce) {
    const std::string a = "1700000000000", b = "1700000000001", last = "1700000000002";
    const std::string fix = "please deploy the Supabase app today.";
    const std::string heard = "please deploy the super base app today";
    std::string log = dictation_json(a, heard, heard, 1) + "\n";
    // Byte C3 announces a second byte that 28 cannot be, so this second line fails the UTF-8 check
    // although its JSON is closed.
    log += R"({"kind":"dictation","id":")" + b + R"(","pasted":"bad )" + "\xC3\x28" + R"( byte"})" + "\n";
    log += label_json(a, "fixed", &fix) + "\n";
    // Cut inside a member name, so the bytes are valid but the JSON is not. As b's dictation line
    // is damaged too, nothing of b remains.
    log += R"({"kind":"label","id":")" + b + R"(","ts":1,"verd)" + "\n";
    std::string unlabelled;
    // Five more than the 40 unlabelled clips that pruning keeps, so that it has something to
    // remove.
    for (const auto& id : ids(1700000000100, 45)) {
        unlabelled += dictation_json(id, "raw", "pasted", 2) + "\n";
        touch_clip(id + ".wav");
    }
    log += unlabelled;
    log += dictation_json(last, "one two three four five", "one two three four five", 3) + "\n";
    const std::string correct_text = "the text the user accepted as right";
    log += label_json(last, "correct", &correct_text);  // no final line feed
    write_log(log);
    touch_clip(a + ".wav");
    touch_clip(last + ".wav");
    personalised(true);

    std::vector<std::string> listed;
    for (const auto& s : list_samples()) listed.push_back(s.id);
    // The 45 unlabelled samples plus a and last; b is not listed.
    EXPECT_EQ(listed.size(), 47u);
    EXPECT_EQ(listed.front(), last) << "read although its label line has no line feed";

    std::vector<std::pair<std::string, std::string>> text;
    for (const auto& p : load_text_eval_set()) text.emplace_back(p.pasted, p.expected);
    EXPECT_EQ(text.size(), 2u);
    EXPECT_EQ(load_audio_eval_set().size(), 2u);

    // The fix turns "super base" into "Supabase", and the one sample that shows it gives a count
    // of 1.
    EXPECT_EQ(mine_correction_pairs(), (std::vector<MinedCorrectionPair>{{"super base", "Supabase", 1}}));

    refresh_formatter_examples();
    EXPECT_EQ(formatter_examples(6).size(), 2u) << "the damaged lines must not empty the examples";

    prune_audio_clips();
    const auto kept = audio_entries();
    // Of 47 clips, the five oldest unlabelled ones go: 40 plus 2 is 42.
    EXPECT_EQ(kept.size(), 42u) << "the 40 newest unlabelled clips and the two labelled ones";
    EXPECT_TRUE(kept.contains(a + ".wav"));
    EXPECT_TRUE(kept.contains(last + ".wav")) << "a label on a last line without its line feed protects";

    // Read again by every reader: still one line each.
    (void)list_samples();
    (void)mine_dictionary_suggestions();
    EXPECT_EQ(captured_lines(),
              (std::vector<std::string>{"[quillomat] learning: skipped log line 2: not valid UTF-8",
                                        "[quillomat] learning: skipped log line 4: not valid JSON"}));
}

}  // namespace
}  // namespace q::learning
