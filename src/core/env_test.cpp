/*
 * Drives the environment readers through one test variable and compares the results with expected
 * values, mostly from tables. A null value in a table means the variable is removed before the
 * call, so unset and empty stay separate cases. The environment belongs to the whole process, so
 * the fixture removes the variable after each test to keep it from reaching the next.
 */
#include "core/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace q::env {
namespace {

constexpr const char* kName = "QUILLOMAT_CORE_TEST_VAR";

class Env : public testing::Test {
protected:
    void TearDown() override { unsetenv(kName); }
    // The final 1 lets setenv overwrite; without it the second row of a table would still see the
    // first row's value.
    static void set(const char* value) { setenv(kName, value, 1); }
};

// The fallback 7 differs from both bounds, so 7 can only mean unset or refused text.
// 18446744073709551615 is the largest 64-bit value: it parses and is clamped to 1000, while one
// more overflows and gives 7.
TEST_F(Env, NumberAcceptsDigitsWithOptionalPlusAndClamps) {
    struct Case {
        const char* value;  // nullptr: unset
        std::uint64_t expected;
    };
    // fallback 7, range [5, 1000]
    const Case cases[] = {
        {nullptr, 7},
        {"42", 42},
        {"+42", 42},
        {"0042", 42},
        {"3", 5},
        {"0", 5},
        {"5000", 1000},
        {"18446744073709551615", 1000},
        {"18446744073709551616", 7},
        {"99999999999999999999999", 7},
        {"", 7},
        {"+", 7},
        {"++4", 7},
        {"-4", 7},
        {" 42", 7},
        {"42 ", 7},
        {"1.5", 7},
        {"12a", 7},
        {"1e3", 7},
        {"0x10", 7},
        {"\xD9\xA4", 7},  // an Arabic-Indic digit is not an ASCII digit
    };
    for (const auto& c : cases) {
        if (c.value) set(c.value);
        else unsetenv(kName);
        EXPECT_EQ(number(kName, 7, 5, 1000), c.expected) << (c.value ? c.value : "(unset)");
    }
}

// The fallback 1 lies below the lower bound 5 and still comes back as 1, so a caller may pick an
// out-of-range fallback to recognise an unset variable.
TEST_F(Env, NumberFallbackIsNotClamped) {
    unsetenv(kName);
    EXPECT_EQ(number(kName, 1, 5, 10), 1u);
}

TEST_F(Env, WordIsTrimmedAndLowerCased) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"  Vulkan\t", "vulkan"},
        {"CPU", "cpu"},
        {"Mixed Case", "mixed case"},
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // only ASCII letters change
    };
    for (const auto& c : cases) {
        if (c.value) set(c.value);
        else unsetenv(kName);
        EXPECT_EQ(word(kName), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(Env, TextThatIsNotUtf8CountsAsUnset) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", ""},
        {" tiny ", " tiny "},  // kept as written
        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
        {"tiny\xff", std::nullopt},
        {"\xC3", std::nullopt},          // cut inside a character
        {"\xED\xA0\x80", std::nullopt},  // a surrogate
        {"\xC0\xAF", std::nullopt},      // an overlong form
    };
    for (const auto& c : cases) {
        if (c.value) set(c.value);
        else unsetenv(kName);
        EXPECT_EQ(text(kName), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(Env, FlagWords) {
    struct Case {
        const char* value;
        bool fallback;
        bool expected;
    };
    // Known words run with the opposite fallback, so ignoring one would fail its row. "maybe" runs
    // with both, which shows that the result follows the fallback.
    const Case cases[] = {
        {"1", false, true},   {"true", false, true}, {" YES ", false, true}, {"On", false, true},
        {"0", true, false},   {"FALSE", true, false}, {"no", true, false},   {"off\n", true, false},
        {"maybe", true, true}, {"maybe", false, false}, {"", true, true},    {nullptr, false, false},
        {"2", false, false},  {"y", true, true},
    };
    for (const auto& c : cases) {
        if (c.value) set(c.value);
        else unsetenv(kName);
        EXPECT_EQ(flag(kName, c.fallback), c.expected) << (c.value ? c.value : "(unset)") << " " << c.fallback;
    }
}

TEST_F(Env, ReadsAfreshAtEachCall) {
    set("10");
    EXPECT_EQ(number(kName, 0, 0, 100), 10u);
    EXPECT_EQ(raw(kName), "10");
    set("20");
    EXPECT_EQ(number(kName, 0, 0, 100), 20u);
    unsetenv(kName);
    EXPECT_EQ(raw(kName), std::nullopt);
    set("");
    // Set but empty is still a value for raw(), unlike for word().
    EXPECT_EQ(raw(kName), "");
}

}  // namespace
}  // namespace q::env
