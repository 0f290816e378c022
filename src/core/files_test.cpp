/*
 * Runs the file helpers on real files in a temporary folder that is created for each test and
 * removed with its contents afterwards. Content is checked by reading it back with read_all().
 * Failures come from real obstacles: a missing parent, a folder where a file must go, or a file
 * where a folder must be. The two threaded tests let eight appenders share one log and look at it
 * only after joining them all.
 */
#include "core/files.h"

#include <fstream>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace q::files {
namespace {

namespace fs = std::filesystem;

class Files : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array,
        // and dir can only be taken from it after the call.
        char tmpl[] = "/tmp/quillomat-core-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Files, WriteAtomicReplacesContentAndLeavesNoTempFile) {
    fs::path p = dir / "settings.json";
    ASSERT_TRUE(write_atomic(p, "first version, longer than the second"));
    // The explicit length 12 (6 + 1 + 5) keeps the zero byte and what follows it; a plain literal
    // would end at "second". Being shorter than the first version, it also shows that no old tail
    // remains.
    ASSERT_TRUE(write_atomic(p, std::string("second\0bytes", 12)));
    auto back = read_all(p);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, std::string("second\0bytes", 12));
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
    // Counting the entries also catches a temp file left under some other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    ASSERT_TRUE(write_atomic(p, ""));
    EXPECT_EQ(read_all(p).value(), "");
}

TEST_F(Files, WriteAtomicUsesThePathWithTmpAppended) {
    // A leftover temp file from an interrupted write is simply overwritten, proving the name used.
    fs::path p = dir / "settings.json";
    ASSERT_TRUE(write_atomic(dir / "settings.json.tmp", "stale"));
    ASSERT_TRUE(write_atomic(p, "fresh"));
    EXPECT_EQ(read_all(p).value(), "fresh");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST_F(Files, WriteAtomicFailureNamesTheFileAndLeavesNothingBehind) {
    fs::path p = dir / "missing" / "settings.json";
    auto r = write_atomic(p, "x");
    ASSERT_FALSE(r.has_value());
    // The message names the temp file because opening it is the step that fails, and it must not
    // reveal the folder.
    EXPECT_EQ(r.error().find(dir.string()), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("settings.json.tmp"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();

    // The rename fails when the target is a folder: the temp file must not stay behind.
    fs::create_directory(dir / "taken");
    // Here the temp file is already written and closed when the rename fails, so this reaches the
    // last clean-up branch of write_atomic().
    auto r2 = write_atomic(dir / "taken", "x");
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error(), "could not replace taken: Is a directory");
    EXPECT_FALSE(fs::exists(dir / "taken.tmp"));
}

TEST_F(Files, AppendLineCreatesTheFileAndAddsLines) {
    fs::path p = dir / "log.jsonl";
    // The mode 0644 passed to open is filtered by the umask: 022 leaves it whole, 077 would give
    // 0600. The mask is process-wide, so it is put back before an assertion can leave the test.
    mode_t old_mask = umask(022);
    auto first = append_line(p, "{\"a\":1}");
    umask(old_mask);
    ASSERT_TRUE(first);
    ASSERT_TRUE(append_line(p, ""));
    ASSERT_TRUE(append_line(p, "{\"b\":2}"));
    EXPECT_EQ(read_all(p).value(), "{\"a\":1}\n\n{\"b\":2}\n");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto bad = append_line(dir / "no" / "log.jsonl", "x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "could not open log.jsonl: No such file or directory");
}

TEST_F(Files, AppendStartsOnALineOfItsOwnAfterACutShortRecord) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file yet
        const char* after;
    };
    // A missing or empty file gets no extra line break. A lone carriage return does not count as
    // one, so "\r" at the end becomes "\r\n" before the new record.
    const Case cases[] = {
        {"no file", nullptr, "{\"n\":2}\n"},
        {"empty file", "", "{\"n\":2}\n"},
        {"whole last line", "{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
        {"record cut short", "{\"n\":1}\n{\"n\":1.5, \"te", "{\"n\":1}\n{\"n\":1.5, \"te\n{\"n\":2}\n"},
        {"one byte, no break", "{", "{\n{\"n\":2}\n"},
        {"ends in a carriage return", "{\"n\":1}\r", "{\"n\":1}\r\n{\"n\":2}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir / "log.jsonl";
        // The rows share one path, so the previous row's records must go first; removing an absent
        // file is not an error.
        fs::remove(p);
        if (c.before) {
            ASSERT_TRUE(write_atomic(p, c.before));
        }
        ASSERT_TRUE(append_line(p, "{\"n\":2}"));
        EXPECT_EQ(read_all(p).value(), c.after);
    }
}

// All eight threads may find the broken tail, but the lock spans check and write, so the first one
// through mends it and the rest see a whole line. That gives 1 + 8 = 9 lines; a second mend would
// add a blank one. The lock works between threads because each append_line() call opens its own
// descriptor.
TEST_F(Files, ManyAppendersMendACutShortLineOnce) {
    fs::path p = dir / "log.jsonl";
    ASSERT_TRUE(write_atomic(p, "{\"cut"));
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { ASSERT_TRUE(append_line(p, std::to_string(t))); });
    for (auto& th : threads) th.join();
    std::istringstream in(read_all(p).value());
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads + 1));
    EXPECT_EQ(lines[0], "{\"cut");
    // The order of the threads is not fixed, so the lines are compared as a set; its size also
    // proves that no number was lost or written twice.
    std::set<std::string> rest(lines.begin() + 1, lines.end());
    EXPECT_EQ(rest.size(), static_cast<std::size_t>(kThreads));  // no blank line, nothing glued
    EXPECT_FALSE(rest.contains(""));
}

TEST_F(Files, AppendFromManyThreadsGivesWholeLines) {
    fs::path p = dir / "log.jsonl";
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Long lines make torn writes likely if the append were not a single write.
            std::string pad(3000 + t * 100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) ASSERT_TRUE(append_line(p, std::to_string(t) + " " + std::to_string(i) + " " + pad));
        });
    for (auto& th : threads) th.join();

    std::istringstream in(read_all(p).value());
    std::string line;
    std::set<std::pair<int, int>> seen;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // A blank line has nothing to extract and leaves t at -1, which the range check below
        // refuses.
        int t = -1, i = -1;
        std::string pad;
        fields >> t >> i >> pad;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Letter and length both depend on the thread: thread 2 writes 3200 times "c". A cut,
        // glued or mixed line therefore cannot match.
        ASSERT_EQ(pad, std::string(3000 + t * 100, static_cast<char>('a' + t))) << "torn line from thread " << t;
        EXPECT_TRUE(seen.insert({t, i}).second);
    }
    // With duplicates refused above, 8 * 300 = 2400 distinct pairs mean that no append was lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(Files, FailuresNameTheFileAndTheSystemsReasonNotTheDataFolder) {
    // A plain file where a folder must be makes every kind of call fail.
    std::ofstream(dir / "blocker") << "x";
    const fs::path inside = dir / "blocker" / "settings.json";
    auto absent = read_all(dir / "absent.json");
    ASSERT_FALSE(absent);
    // The calls run while this list is built, before the loop starts. read_all() returns another
    // result type, so its error is wrapped again to fit Status. The path "models/" has an empty
    // last part, and the message must still say "models".
    const std::vector<std::pair<std::string, Status>> cases = {
        {"could not read absent.json: No such file or directory", std::unexpected(absent.error())},
        {"could not write settings.json.tmp: Not a directory", write_atomic(inside, "{}")},
        {"could not open log.jsonl: Not a directory", append_line(dir / "blocker" / "log.jsonl", "{}")},
        {"could not create folder models: Not a directory", ensure_dir(dir / "blocker" / "models")},
        {"could not create folder models: Not a directory", ensure_dir(dir / "blocker" / "models/")},
    };
    for (const auto& [expected, status] : cases) {
        ASSERT_FALSE(status) << expected;
        EXPECT_EQ(status.error(), expected);
        EXPECT_EQ(status.error().find(dir.string()), std::string::npos) << status.error();
    }
}

TEST_F(Files, EnsureDirCreatesParentsAndAcceptsExisting) {
    fs::path deep = dir / "a" / "b" / "c";
    ASSERT_TRUE(ensure_dir(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(ensure_dir(deep));

    // An existing path is accepted only if it is a folder; a plain file of that name is an error.
    ASSERT_TRUE(write_atomic(dir / "file", "x"));
    auto r = ensure_dir(dir / "file");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "could not create folder file: Not a directory");
}

}  // namespace
}  // namespace q::files
