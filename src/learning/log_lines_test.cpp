#include "learning/log_lines.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace q::learning {
namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> ids;  // the "id" of every line that survives, in file order
};

TEST(LogLines, KeepsWholeLinesAndSkipsBrokenOnes) {
    const std::vector<SplitCase> cases = {
        {"empty text", "", {}},
        {"lf endings", "{\"id\":\"1\"}\n{\"id\":\"2\"}\n", {"1", "2"}},
        {"crlf endings", "{\"id\":\"1\"}\r\n{\"id\":\"2\"}\r\n", {"1", "2"}},
        {"last line without lf", "{\"id\":\"1\"}\n{\"id\":\"2\"}", {"1", "2"}},
        {"blank and space-only lines", "\n   \n{\"id\":\"3\"}\n\n", {"3"}},
        {"line caught half-written", "{\"id\":\"1\"}\n{\"id\":\"2\",\"ra", {"1"}},
        {"garbage between lines", "{\"id\":\"1\"}\nnot json\n{\"id\":\"4\"}\n", {"1", "4"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& v : parse_log_lines(c.text)) got.push_back(v.at("id").get<std::string>());
        EXPECT_EQ(got, c.ids) << c.name;
    }
}

TEST(LogLines, UnreadableOrNonUtf8LogGivesNothing) {
    char tmpl[] = "/tmp/q-loglines-XXXXXX";
    const std::filesystem::path root = mkdtemp(tmpl);
    EXPECT_FALSE(read_log_lines(root / "missing.jsonl"));

    std::ofstream(root / "bad.jsonl", std::ios::binary) << "{\"id\":\"1\"}\n{\"id\":\"\xff\"}\n";
    EXPECT_FALSE(read_log_lines(root / "bad.jsonl"));

    std::ofstream(root / "good.jsonl", std::ios::binary) << "{\"id\":\"1\"}\n{\"id\":\"\xc3\xa9\"}\n";
    const auto good = read_log_lines(root / "good.jsonl");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size(), 2u);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace q::learning
