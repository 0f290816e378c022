#pragma once
// Clock times, dates, sums of dollars and percentages written as figures ("ten thirty p.m." -> "10:30pm",
// "may fifth" -> "5 May", "twenty five dollars" -> "$25"). Every other word, spoken numbers included, stays as
// it came. Pure functions, no failure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace q::formatting {

struct SpokenNumber {
    std::uint64_t value = 0;
    std::size_t used = 0;  // keys read
    bool operator==(const SpokenNumber&) const = default;
};

struct DayOfMonth {
    unsigned day = 0;      // 1..31
    std::size_t used = 0;  // 1 or 2 keys
    bool operator==(const DayOfMonth&) const = default;
};

// Line by line (LF only); leading white space of each line kept, inner runs become one space.
std::string normalize_entities(std::string_view text);
std::string normalize_entities_line(std::string_view line);

// Keys are words without their trailing marks, ASCII-lower-cased. The number words add up without any check of
// their order ("two fifty" is 52); normalize_entities only writes numbers spoken in a well-formed order.
std::optional<SpokenNumber> parse_spoken_number(std::span<const std::string> keys);
std::optional<DayOfMonth> parse_day_of_month(std::span<const std::string> keys);

std::optional<unsigned> unit_word_value(std::string_view key);
std::optional<unsigned> tens_word_value(std::string_view key);
std::optional<unsigned> ordinal_word_value(std::string_view key);
std::optional<std::string_view> month_name(std::string_view key);
std::optional<std::string_view> meridiem_word(std::string_view key);

}  // namespace q::formatting
