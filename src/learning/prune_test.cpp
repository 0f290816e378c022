#include "learning/prune.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "learning/test_fixture.h"

namespace q::learning {
namespace {

using namespace q::learning::testing;

struct PruneCase {
    const char* name;
    bool with_log;
    std::vector<std::string> labelled;    // ids given a label line
    std::string verdict;                  // the verdict of those label lines
    std::vector<std::string> unlabelled;  // ids with a dictation line only
    std::vector<std::string> extra_files; // other entries of the clip folder, as files
    std::vector<std::string> folders;     // sub-folders of the clip folder
    std::set<std::string> gone;           // entries expected to be deleted
};

std::set<std::string> wavs(const std::vector<std::string>& ids) {
    std::set<std::string> out;
    for (const auto& id : ids) out.insert(id + ".wav");
    return out;
}

class Prune : public ScratchStore {};

TEST_F(Prune, KeepsNewestUnlabelledWindowAndEveryLabelledClip) {
    const auto u45 = ids(1700000000100, 45);
    const auto u60 = ids(1700000000100, 60);
    const auto u41 = ids(1700000000100, 41);
    const auto u100 = ids(1700000000100, 100);
    const auto old3 = ids(1700000000000, 3);  // older than every unlabelled clip
    const std::vector<PruneCase> cases = {
        {"45 unlabelled and 3 labelled", true, old3, "fixed", u45, {}, {},
         wavs({u45.begin(), u45.begin() + 5})},
        {"a labelled clip older than 60 unlabelled ones", true, {old3[0]}, "correct", u60, {}, {},
         wavs({u60.begin(), u60.begin() + 20})},
        {"exactly the window", true, {}, "correct", ids(1700000000100, 40), {}, {}, {}},
        {"no log at all", false, {}, "correct", u100, {}, {}, {}},
        {"any verdict protects", true, old3, "maybe later", u45, {}, {},
         wavs({u45.begin(), u45.begin() + 5})},
        // Letters sort after digits, so the stray file is the "newest" and pushes one more clip out.
        {"stray text file", true, {}, "correct", u41, {"notes.txt"}, {}, wavs({u41[0], u41[1]})},
        // The extension is not what names a clip: a protected id keeps any file of that stem.
        {"extension not looked at", true, {"1700000000100"}, "fixed", u45, {"1700000000100.tmp"}, {},
         wavs({u45.begin() + 1, u45.begin() + 5})},
        // Oldest of all, so beyond the window; deleting a folder as a file fails quietly.
        {"sub-folder beyond the window", true, {}, "correct", u41, {}, {"1600000000000"},
         wavs({u41[0]})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        std::string log;
        for (const auto& id : c.labelled) log += dictation_json(id, "raw", "pasted", 1) + "\n";
        for (const auto& id : c.unlabelled) log += dictation_json(id, "raw", "pasted", 1) + "\n";
        for (const auto& id : c.labelled) log += label_json(id, c.verdict, nullptr) + "\n";
        if (c.with_log) write_log(log);
        for (const auto& id : c.labelled) touch_clip(id + ".wav");
        for (const auto& id : c.unlabelled) touch_clip(id + ".wav");
        for (const auto& f : c.extra_files) touch_clip(f);
        for (const auto& d : c.folders) fs::create_directories(audio() / d);
        const std::set<std::string> before = audio_entries();

        prune_audio_clips();

        std::set<std::string> expected;
        for (const auto& e : before)
            if (!c.gone.contains(e)) expected.insert(e);
        EXPECT_EQ(audio_entries(), expected);
    }
    EXPECT_TRUE(logs_.lines.empty());
}

TEST_F(Prune, ProblemsEndQuietlyWithoutDeleting) {
    // No clip folder at all.
    write_log(dictation_json("1700000000000", "raw", "pasted", 1) + "\n");
    EXPECT_NO_THROW(prune_audio_clips());

    // A log that cannot be read cannot say which clips are labelled: nothing goes.
    for (const auto& id : ids(1700000000100, 50)) touch_clip(id + ".wav");
    fs::remove(dir() / "log.jsonl");
    fs::create_directory(dir() / "log.jsonl");
    EXPECT_NO_THROW(prune_audio_clips());
    EXPECT_EQ(audio_entries().size(), 50u);
    fs::remove(dir() / "log.jsonl");

    // The clip folder is a file.
    fs::remove_all(audio());
    std::ofstream(audio()) << "x";
    write_log("");
    EXPECT_NO_THROW(prune_audio_clips());
    EXPECT_TRUE(fs::is_regular_file(audio()));

    EXPECT_TRUE(logs_.lines.empty());
}

TEST_F(Prune, LabelLinesAreReadLikeEveryOtherReaderReadsThem) {
    const auto u = ids(1700000000100, 45);
    std::string log;
    for (const auto& id : u) log += dictation_json(id, "raw", "pasted", 1) + "\n";
    // CRLF ending, a half-written label and a label whose id is not a string: only the first protects.
    log += label_json(u[0], "fixed", nullptr) + "\r\n";
    log += "{\"kind\":\"label\",\"id\":\"" + u[1] + "\",\"ts\":1,\"verd\n";
    log += "{\"kind\":\"label\",\"id\":1700000000102,\"verdict\":\"correct\"}\n";
    log += "{\"kind\":\"Label\",\"id\":\"" + u[3] + "\",\"verdict\":\"correct\"}\n";
    write_log(log);
    for (const auto& id : u) touch_clip(id + ".wav");

    prune_audio_clips();

    std::set<std::string> expected = wavs({u.begin() + 5, u.end()});
    expected.insert(u[0] + ".wav");
    EXPECT_EQ(audio_entries(), expected);
}

}  // namespace
}  // namespace q::learning
