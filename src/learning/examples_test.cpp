/*
 * Checks example selection on log texts built in memory, then the cache on a log written to a
 * scratch store. The selection tests pass a string straight to select_formatter_examples, so they
 * need neither files nor settings. The cache tests go through refresh_formatter_examples and
 * formatter_examples, which share process-wide state, so their fixture resets it around each test.
 */
#include "learning/examples.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "learning/test_fixture.h"

namespace q::learning {
namespace {

using namespace q::learning::testing;
using formatting::FormatterExample;

// Sits exactly on kExampleMinRawWords, so a sample using it passes the word check with nothing to
// spare.
const std::string kFourWords = "so this is it";
const std::string kTwenty = "Exactly twenty chars";  // 20 characters

std::string line(const std::string& s) { return s + "\n"; }
// The label text is passed by address because a null pointer stands for a label without text, as
// null_text_label uses it.
std::string fixed(const std::string& id, const std::string& text) { return line(label_json(id, "fixed", &text)); }

struct SelectCase {
    const char* name;
    std::string log;
    std::optional<std::string> target;  // the one pair's target, or none when the sample is left out
};

// Runs each row as a log of its own with at most one usable sample, so a wrong result can be tied
// to one rule. The dictation's pasted text is "x" where a fix must supply the target, and a long
// one where a wrong fallback to it would show up as an unexpected pair.
TEST(FormatterExampleSelection, ChoosesTargetAndAppliesThresholds) {
    const std::string id = "1700000000000";
    const std::string pasted = "The pasted text was right here. ";  // trailing space as pasted
    // The accented letter takes two bytes, so a check that counted bytes would see 20 and let this
    // through. Adding one "b" makes 20 characters, which is the first length that passes.
    const std::string accented = "\xc3\xa9" + std::string(18, 'a');  // 19 characters, 20 bytes
    const std::string null_text_label = line(label_json(id, "fixed", nullptr));
    // In the padding row, kTwenty without its first letter has 19 characters; three spaces on each
    // side make 25, but trimming brings it back to 19 and the sample drops out.
    const std::vector<SelectCase> cases = {
        {"fixed with 4 raw words and a 20-character text", line(dictation_json(id, kFourWords, "x", 5)) +
                                                               fixed(id, kTwenty),
         kTwenty},
        {"raw of exactly 3 words", line(dictation_json(id, "so this is", "x", 5)) + fixed(id, kTwenty),
         std::nullopt},
        {"raw words split by any Unicode white space",
         line(dictation_json(id, "so\u3000this\tis\nit", "x", 5)) + fixed(id, kTwenty), kTwenty},
        {"19 characters in more than 19 bytes",
         line(dictation_json(id, kFourWords, "x", 5)) + fixed(id, accented), std::nullopt},
        {"20 characters with accents", line(dictation_json(id, kFourWords, "x", 5)) + fixed(id, accented + "b"),
         accented + "b"},
        {"target trimmed for the length, kept untrimmed",
         line(dictation_json(id, kFourWords, "x", 5)) + fixed(id, "  " + kTwenty + " \n"), "  " + kTwenty + " \n"},
        {"padding does not count toward the length",
         line(dictation_json(id, kFourWords, "x", 5)) + fixed(id, "   " + kTwenty.substr(1) + "   "),
         std::nullopt},
        {"blank fix with a pasted text that would qualify",
         line(dictation_json(id, kFourWords, pasted, 5)) + fixed(id, " \t "), std::nullopt},
        {"fix without text", line(dictation_json(id, kFourWords, pasted, 5)) + null_text_label, std::nullopt},
        {"correct takes the pasted text as logged",
         line(dictation_json(id, kFourWords, pasted, 5)) + line(label_json(id, "correct", nullptr)), pasted},
        {"correct ignores its own text",
         line(dictation_json(id, kFourWords, pasted, 5)) + line(label_json(id, "correct", &kTwenty)), pasted},
        {"unlabelled", line(dictation_json(id, kFourWords, pasted, 5)), std::nullopt},
        {"unknown verdict", line(dictation_json(id, kFourWords, pasted, 5)) + line(label_json(id, "fine", &kTwenty)),
         std::nullopt},
        {"label before its dictation line",
         line(label_json(id, "correct", nullptr)) + line(dictation_json(id, kFourWords, pasted, 5)), pasted},
        {"last label wins", line(dictation_json(id, kFourWords, pasted, 5)) + fixed(id, kTwenty) +
                                line(label_json(id, "correct", nullptr)),
         pasted},
        {"label without any dictation line", fixed(id, kTwenty), std::nullopt},
        {"verdict word compared with case", line(dictation_json(id, kFourWords, pasted, 5)) +
                                                line(label_json(id, "Correct", nullptr)),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = select_formatter_examples(c.log);
        if (!c.target) {
            EXPECT_TRUE(got.empty()) << c.name;
            continue;
        }
        // An assertion rather than an expectation, since got[0] below must not be read from an
        // empty list.
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].target, *c.target) << c.name;
        // The raw text must come back with its white space unchanged. The row with the ideographic
        // space has its own raw text; the other rows that yield a pair use kFourWords.
        EXPECT_EQ(got[0].raw, c.log.find("so\u3000") != std::string::npos ? "so\u3000this\tis\nit" : kFourWords)
            << c.name;
    }
}

TEST(FormatterExampleSelection, NewestSixByTimestamp) {
    // Ids ascend while the timestamps do not, so order must come from "ts", not from the id.
    std::string log;
    // Ten samples for six places: 40, 30, 20 and 10 fall off. The time 50 belongs to the lowest id
    // and is still kept, in last place.
    const std::vector<std::uint64_t> ts = {50, 10, 90, 30, 70, 20, 100, 60, 40, 80};
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const std::string id = std::to_string(1700000000000 + i);
        // The time is written into both the raw text and the target, so the order of the results
        // can be read from the targets alone.
        log += line(dictation_json(id, kFourWords + " " + std::to_string(ts[i]), "x", ts[i]));
        log += fixed(id, kTwenty + " #" + std::to_string(ts[i]));
    }
    std::vector<std::string> got;
    for (const auto& p : select_formatter_examples(log)) got.push_back(p.target);
    const std::vector<std::string> want = {kTwenty + " #100", kTwenty + " #90", kTwenty + " #80",
                                           kTwenty + " #70", kTwenty + " #60", kTwenty + " #50"};
    EXPECT_EQ(got, want);
}

// Sample b has time 9 and comes first. Samples a and c share time 7 and follow in id order
// although c is logged before a. Samples d and e both count as 0, so they come last, again by id.
TEST(FormatterExampleSelection, EqualOrMissingTimestampsKeepIdOrder) {
    std::string log;
    // A dictation line whose "ts" is missing, negative or a string sorts as 0, after every real time.
    log += "{\"kind\":\"dictation\",\"id\":\"1700000000004\",\"raw\":\"" + kFourWords + " d\",\"pasted\":\"x\"}\n";
    log += "{\"kind\":\"dictation\",\"id\":\"1700000000005\",\"ts\":-3,\"raw\":\"" + kFourWords +
           " e\",\"pasted\":\"x\"}\n";
    log += line(dictation_json("1700000000003", kFourWords + " c", "x", 7));
    log += line(dictation_json("1700000000001", kFourWords + " a", "x", 7));
    log += line(dictation_json("1700000000002", kFourWords + " b", "x", 9));
    // The labels come after all the dictation lines here, so the join has to work by id and not by
    // neighbouring lines.
    for (const char* id : {"1700000000001", "1700000000002", "1700000000003", "1700000000004", "1700000000005"})
        log += fixed(id, kTwenty);
    std::vector<std::string> got;
    // Drops the four words and the space after them, which leaves the letter that names the
    // sample.
    for (const auto& p : select_formatter_examples(log)) got.push_back(p.raw.substr(kFourWords.size() + 1));
    EXPECT_EQ(got, (std::vector<std::string>{"b", "a", "c", "d", "e"}));
}

// The cache is a static that outlives a test, so it is reset before and after each one; otherwise
// pairs from one test could be handed out in the next.
class ExampleCache : public ScratchStore {
  protected:
    void SetUp() override {
        ScratchStore::SetUp();
        reset_formatter_examples_for_tests();
    }
    void TearDown() override {
        // Done while the scratch store still exists, in the reverse order of SetUp.
        reset_formatter_examples_for_tests();
        ScratchStore::TearDown();
    }
    // Three qualifying samples, newest last in the file.
    void three_samples() {
        std::string log;
        for (int i = 1; i <= 3; ++i) {
            const std::string id = std::to_string(1700000000000 + i);
            // The loop counter is also the time, so sample 3 is the newest and must be handed out
            // first.
            log += line(dictation_json(id, kFourWords, "x", static_cast<std::uint64_t>(i)));
            log += fixed(id, kTwenty + " " + std::to_string(i));
        }
        write_log(log);
    }
    // The raw text is the same in all three samples, so the targets are enough to tell the pairs
    // apart.
    static std::vector<std::string> targets(const std::vector<FormatterExample>& pairs) {
        std::vector<std::string> out;
        for (const auto& p : pairs) out.push_back(p.target);
        return out;
    }
};

TEST_F(ExampleCache, HandsOutTheFirstPairsWhileTheSwitchIsOn) {
    personalised(true);
    three_samples();
    EXPECT_TRUE(formatter_examples(2).empty()) << "nothing before the first refresh of the process";

    refresh_formatter_examples();
    // Three pairs are cached in the order 3, 2, 1; asking for two gives 3 and 2.
    EXPECT_EQ(targets(formatter_examples(2)), (std::vector<std::string>{kTwenty + " 3", kTwenty + " 2"}));
    EXPECT_TRUE(formatter_examples(0).empty());
    // Asking for more than the cache holds gives what is there and is not an error.
    EXPECT_EQ(formatter_examples(5).size(), 3u);

    personalised(false);
    EXPECT_TRUE(formatter_examples(2).empty());
    personalised(true);
    // No refresh runs between the two switches, so these pairs can only come from the earlier one.
    EXPECT_EQ(formatter_examples(2).size(), 2u) << "switching does not drop the cache";
}

TEST_F(ExampleCache, StaleUntilTheNextRefresh) {
    personalised(true);
    three_samples();
    refresh_formatter_examples();

    // Wiping the store does not clear the cache; the next refresh finds no log and empties it.
    fs::remove(dir() / "log.jsonl");
    // The file is gone but the cache was filled before, and reading it does not look at the disk.
    EXPECT_EQ(formatter_examples(6).size(), 3u);
    refresh_formatter_examples();
    // With no log to read, the refresh swaps in an empty list instead of keeping the old pairs.
    EXPECT_TRUE(formatter_examples(6).empty());

    // A refresh after the log comes back fills it again.
    three_samples();
    refresh_formatter_examples();
    EXPECT_EQ(formatter_examples(6).size(), 3u);
}

}  // namespace
}  // namespace q::learning
