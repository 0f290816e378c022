/*
 * Pins the text q::format produces, so that a change of formatting library or of the argument
 * conversions shows up as a changed string. Integers, text and specs come first, then the
 * arguments that format_detail converts before {fmt} sees them.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace q {
namespace {

TEST(Format, FillsFieldsInOrder) {
    EXPECT_EQ(format("plain"), "plain");
    EXPECT_EQ(format("{} + {} = {}", 1, 2u, 3LL), "1 + 2 = 3");
    EXPECT_EQ(format("{}|{}|{}", true, 'c', std::string("str")), "true|c|str");
    EXPECT_EQ(format("{{literal}} {}", "x"), "{literal} x");
    // Written as a subtraction because 9223372036854775808 does not fit a long long, so the
    // minimum cannot be a negated literal.
    EXPECT_EQ(format("{}", -9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(format("{}", 18446744073709551615ULL), "18446744073709551615");
    // An unsigned char counts as a number, unlike the plain char 'c' above.
    EXPECT_EQ(format("{}", static_cast<unsigned char>(200)), "200");
}

TEST(Format, AppliesSpecs) {
    // Rows hold finished text, not specs: a format string is checked at compile time, so it must
    // be a literal at each call.
    struct Case {
        std::string got;
        std::string expected;
    };
    // 2.5, 2.25 and 12345.0 are exact in binary, so these are true ties and round to the even
    // digit: 2, 2.2, 1.234e+04.
    const Case cases[] = {
        {format("{:.2f}", 3.14159), "3.14"},
        {format("{:.0f}", 2.5), "2"},
        {format("{:.1f}x", 2.25), "2.2x"},
        {format("{:.2f}s", 0.7f), "0.70s"},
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

// Where {fmt} 9 on its own writes something else than the program always has (and <format> does).
TEST(Format, WritesNumbersPathsAndEnumerationsAsAlways) {
    enum class Mode { light = 2 };
    enum Plain { seventh = 7 };
    struct Case {
        std::string got;
        std::string expected;
    };
    // A bare double takes the shorter of fixed and scientific: "1e-04" beats "0.0001" by one
    // character, while 12345678901234567168 has 20 against 22.
    const Case cases[] = {
        {format("{}", 2.0), "2"},
        {format("{}", 0.1), "0.1"},
        {format("{}", 1e15), "1e+15"},            // {fmt}: 1000000000000000
        {format("{}", 1e6), "1e+06"},             // {fmt}: 1000000
        {format("{}", 0.0001), "1e-04"},          // {fmt}: 0.0001
        {format("{}", 12345678901234567890.0), "12345678901234567168"},  // {fmt}: 1.2345678901234567e+19
        {format("{}", 0.1f), "0.10000000149011612"},  // a float as the double it widens to; {fmt}: 0.1
        {format("{}", -std::nan("")), "nan"},
        {format("{}", -HUGE_VAL), "-inf"},
        {format("{:.1f}", -std::nan("")), "nan"},
        {format("{}", std::filesystem::path("/tmp/a b")), "/tmp/a b"},  // fmt/std.h quotes it
        {format("{} {}", Mode::light, seventh), "2 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace q
