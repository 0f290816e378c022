// The actions log: its line format, the cut back to the newest lines, and concurrent writers.
#include "voice/actions_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "support/scoped_env.h"

namespace q::voice {
namespace {

namespace fs = std::filesystem;

// Writes real files in a temporary folder to check what an append leaves on disk: the entry's
// bytes, the cut to the newest lines and the work of parallel writers. A test seeds file_ with
// prefill or starts without it, appends, then reads the result back through contents and splits it
// with lines_of. The folder is named after the process id and the test, so tests share no file.
// Byte details such as line endings are checked on contents, because lines_of drops them.
class ActionsLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("voice-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder from an earlier run could still hold lines that
        // would upset the counts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "actions-log.jsonl";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A missing or unreadable file yields a marker text, so the comparison fails visibly instead
    // of an error being dereferenced.
    std::string contents() const { return files::read_all(file_).value_or("<unreadable>"); }
    // Opening without append mode replaces the file, so a second prefill in one test starts from
    // nothing.
    void prefill(std::size_t n, std::string_view ending) const {
        std::ofstream out(file_, std::ios::binary);
        for (std::size_t i = 1; i <= n; ++i) out << "line " << i << ending;
    }
    // getline removes the LF but keeps a CR, and does not tell whether the last line was
    // terminated.
    static std::vector<std::string> lines_of(const std::string& s) {
        std::vector<std::string> lines;
        std::istringstream in(s);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    ino_t inode() const {
        struct stat st{};
        ::stat(file_.c_str(), &st);
        return st.st_ino;
    }

    fs::path dir_, file_;
};

TEST_F(ActionsLogTest, EntryKeysInOrderWithNullForAbsentSiteAndApp) {
    const Intent no_slots{.action = "open_app"};
    EXPECT_EQ(json::write_compact(action_log_entry(no_slots, "app not in allowlist", 42)),
              R"({"ts":42,"action":"open_app","site":null,"app":null,"outcome":"app not in allowlist"})");
    // A site that is present but empty is logged as "", not null. The query has no key in the
    // entry, and the curly quotes stay as plain UTF-8.
    const Intent empty_site{.action = "search_site", .site = "", .query = "q", .app = "x\"y"};
    EXPECT_EQ(json::write_compact(action_log_entry(empty_site, "opened “a”", 7)),
              R"({"ts":7,"action":"search_site","site":"","app":"x\"y","outcome":"opened “a”"})");
}

TEST_F(ActionsLogTest, AppendsOneLineStampedWithTheCurrentTime) {
    const auto now = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    // The clock is read on both sides of the appends. Stamps are whole seconds, so both bounds
    // must be inclusive.
    const std::uint64_t before = now();
    append_action_log(file_, Intent{.action = "none"}, "none");
    append_action_log(file_, Intent{.action = "open_site", .site = "reddit"}, "opened www.reddit.com");
    const std::uint64_t after = now();

    const std::string all = contents();
    ASSERT_TRUE(all.ends_with('\n'));
    EXPECT_EQ(all.find('\r'), std::string::npos);
    const auto lines = lines_of(all);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        auto v = json::parse_strict(line);
        ASSERT_TRUE(v) << line;
        const auto ts = (*v)["ts"].get<std::uint64_t>();
        EXPECT_GE(ts, before);
        EXPECT_LE(ts, after);
    }
    EXPECT_EQ((*json::parse_strict(lines[1]))["outcome"], "opened www.reddit.com");
}

TEST_F(ActionsLogTest, TheFiveHundredFirstLineDropsTheOldest) {
    prefill(500, "\n");
    append_action_log(file_, Intent{.action = "none"}, "newest");
    const std::string all = contents();
    ASSERT_TRUE(all.ends_with('\n'));
    const auto lines = lines_of(all);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines[498], "line 500");
    EXPECT_NE(lines.back().find(R"("outcome":"newest")"), std::string::npos);
}

TEST_F(ActionsLogTest, FiveHundredLinesAfterTheAppendAreLeftAsTheyAre) {
    // 499 + 1 = 500 is not over the limit, so the function returns before the rewrite and the CRLF
    // endings survive.
    prefill(499, "\r\n");
    const ino_t before = inode();
    append_action_log(file_, Intent{.action = "none"}, "fits");
    // A cut goes through a new file; the same inode shows the file was only appended to.
    EXPECT_EQ(inode(), before);
    const std::string all = contents();
    EXPECT_TRUE(all.starts_with("line 1\r\nline 2\r\n"));
    EXPECT_EQ(lines_of(all).size(), 500u);
}

TEST_F(ActionsLogTest, TheFirstCutWritesLineFeedsOnly) {
    // With 501 lines the rewrite runs. It strips the CR of each line it keeps and joins them with
    // a bare LF.
    prefill(500, "\r\n");
    append_action_log(file_, Intent{.action = "none"}, "cut");
    const std::string all = contents();
    EXPECT_EQ(all.find('\r'), std::string::npos);
    EXPECT_TRUE(all.starts_with("line 2\nline 3\n"));
    EXPECT_EQ(lines_of(all).size(), 500u);
}

TEST_F(ActionsLogTest, EmptyLinesCountAndAFileThatIsNotUtf8IsNotCut) {
    {
        std::ofstream out(file_, std::ios::binary);
        // 2 empty + 498 filled + 1 appended = 501 lines, so exactly one is dropped.
        out << "\n\n";
        for (int i = 0; i < 498; ++i) out << "x\n";
    }
    append_action_log(file_, Intent{.action = "none"}, "n");
    auto lines = lines_of(contents());
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines[0], "");  // one of the two empty lines went
    EXPECT_EQ(lines[1], "x");

    // The byte 0xff never occurs in UTF-8. The append comes before that check, so the new entry is
    // kept and nothing is cut: 600 + 1 = 601.
    prefill(600, "\xff\n");
    append_action_log(file_, Intent{.action = "none"}, "n");
    EXPECT_EQ(lines_of(contents()).size(), 601u);
}

TEST_F(ActionsLogTest, AMissingFolderIsNotCreated) {
    const fs::path inside = dir_ / "gone" / "actions-log.jsonl";
    append_action_log(inside, Intent{.action = "none"}, "none");
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(ActionsLogTest, ConcurrentCommandsNeitherLoseNorSplitLines) {
    // 8 × 40 = 320 appends against a limit of 100 make most calls rewrite the file. The outcome t
    // * 1000 + i is unique because i stays below 1000.
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i)
                append_action_log(file_, Intent{.action = "none"}, std::to_string(t * 1000 + i), 100);
        });
    for (auto& th : threads) th.join();
    const auto lines = lines_of(contents());
    ASSERT_EQ(lines.size(), 100u);
    std::set<std::string> outcomes;
    for (const std::string& line : lines) {
        auto v = json::parse_strict(line);
        ASSERT_TRUE(v) << line;
        outcomes.insert((*v)["outcome"].get<std::string>());
    }
    EXPECT_EQ(outcomes.size(), 100u);  // no line written twice or lost among the kept ones
}

TEST_F(ActionsLogTest, LogActionWritesIntoTheDataFolder) {
    // data_dir follows this variable, so the test never touches the user's own log.
    q::testing::ScopedEnv data("XDG_DATA_HOME", dir_.c_str());
    log_action(Intent{.action = "none"}, "none");
    EXPECT_FALSE(fs::exists(dir_ / "com.quillomat.app"));  // the folder is not made here

    fs::create_directories(dir_ / "com.quillomat.app");
    // The recipient is set in the intent but must not appear in the line.
    log_action(Intent{.action = "compose_email", .to = "Tobin"}, "not yet supported");
    auto all = files::read_all(dir_ / "com.quillomat.app" / "actions-log.jsonl");
    ASSERT_TRUE(all) << all.error();
    EXPECT_NE(all->find(R"("action":"compose_email","site":null,"app":null,"outcome":"not yet supported"})"),
              std::string::npos)
        << *all;
}

}  // namespace
}  // namespace q::voice
