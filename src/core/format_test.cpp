#include "core/format.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace q {
namespace {

TEST(Format, FillsFieldsInOrder) {
    EXPECT_EQ(format("plain"), "plain");
    EXPECT_EQ(format("{} + {} = {}", 1, 2u, 3LL), "1 + 2 = 3");
    EXPECT_EQ(format("{}|{}|{}", true, 'c', std::string("str")), "true|c|str");
    EXPECT_EQ(format("{}", std::filesystem::path("/tmp/a b")), "/tmp/a b");
    EXPECT_EQ(format("{{literal}} {}", "x"), "{literal} x");
    EXPECT_EQ(format("{}", -9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(format("{}", 18446744073709551615ULL), "18446744073709551615");
}

TEST(Format, AppliesSpecs) {
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {format("{:.2f}", 3.14159), "3.14"},
        {format("{:.0f}", 2.5), "2"},
        {format("{}", 0.1), "0.1"},
        {format("{}", 2.0), "2"},
        {format("{:5}", 42), "   42"},
        {format("{:<5}|", 42), "42   |"},
        {format("{:05}", -42), "-0042"},
        {format("{:x} {:X}", 255, 255), "ff FF"},
        {format("{:*^7}", "ab"), "**ab***"},
        {format("{:6}|", "ab"), "ab    |"},
        {format("{:>6}", "ab"), "    ab"},
        {format("{:.3}", "abcdef"), "abc"},
        {format("{:.3e}", 12345.0), "1.234e+04"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace q
