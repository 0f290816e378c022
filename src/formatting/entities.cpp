#include "formatting/entities.h"

#include <array>
#include <utility>
#include <vector>

#include "formatting/words.h"

namespace q::formatting {

namespace {

struct Entry {
    std::string_view key;
    unsigned value;
};

constexpr std::array<Entry, 20> kUnitWords = {{{"zero", 0},     {"one", 1},        {"two", 2},       {"three", 3},
                                               {"four", 4},     {"five", 5},       {"six", 6},       {"seven", 7},
                                               {"eight", 8},    {"nine", 9},       {"ten", 10},      {"eleven", 11},
                                               {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15},
                                               {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}}};
constexpr std::array<Entry, 8> kTensWords = {{{"twenty", 20},
                                              {"thirty", 30},
                                              {"forty", 40},
                                              {"fifty", 50},
                                              {"sixty", 60},
                                              {"seventy", 70},
                                              {"eighty", 80},
                                              {"ninety", 90}}};
constexpr std::array<Entry, 21> kOrdinalWords = {
    {{"first", 1},        {"second", 2},       {"third", 3},       {"fourth", 4},       {"fifth", 5},
     {"sixth", 6},        {"seventh", 7},      {"eighth", 8},      {"ninth", 9},        {"tenth", 10},
     {"eleventh", 11},    {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},  {"fifteenth", 15},
     {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},  {"twentieth", 20},
     {"thirtieth", 30}}};
constexpr std::array<std::string_view, 12> kMonthKeys = {"january", "february", "march",     "april",
                                                         "may",     "june",     "july",      "august",
                                                         "september", "october", "november", "december"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// Months that are also verbs ("you may first check", "the user may first log in", "the troops march third"). Such a
// month starts a date only at the start of a sentence or a clause, or after one of these words, which cannot stand
// before the verb.
constexpr std::array<std::string_view, 2> kVerbMonths = {"may", "march"};
constexpr std::array<std::string_view, 19> kWordsBeforeADate = {
    "on",      "by",   "until", "till", "before", "after",  "since", "from", "of", "for",
    "through", "next", "last",  "is",   "was",    "around", "about", "be",   "it's"};

template <std::size_t N>
std::optional<unsigned> lookup(const std::array<Entry, N>& table, std::string_view key) {
    // Every table word is 3 to 11 lower-case letters.
    if (key.size() < 3 || key.size() > 11 || key[0] < 'e' || key[0] > 'z') return std::nullopt;
    for (const auto& e : table)
        if (e.key == key) return e.value;
    return std::nullopt;
}

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view key) {
    for (auto w : table)
        if (w == key) return true;
    return false;
}

bool is_trailing_mark(char c) {
    switch (c) {
        case '!': case '"': case '\'': case ')': case ',': case '.': case ':': case ';': case '?': return true;
        default: return false;
    }
}

std::optional<std::uint64_t> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether number words were spoken in an order that means the sum parse_spoken_number gives: "twenty five",
// "one hundred and five", "two thousand five hundred" do; "ten thirty", "two fifty", "one two three" do not.
bool spoken_in_order(std::span<const std::string> keys) {
    if (keys.size() == 1) return true;  // a figure or a single number word
    enum class Below { empty, unit, tens, complete } below = Below::empty;
    bool hundred = false;
    std::uint64_t last_scale = 0;  // 0 before any thousand or million
    for (const std::string& key : keys) {
        if (key == "and") {
            if (below != Below::empty || (!hundred && last_scale == 0)) return false;
        } else if (key == "hundred") {
            if (hundred || below == Below::empty) return false;
            hundred = true;
            below = Below::empty;
        } else if (key == "thousand" || key == "million") {
            const std::uint64_t scale = key == "thousand" ? 1000 : 1000000;
            if (below == Below::empty && !hundred) return false;
            if (last_scale != 0 && last_scale <= scale) return false;
            last_scale = scale;
            hundred = false;
            below = Below::empty;
        } else if (auto tens = tens_word_value(key)) {
            if (below != Below::empty) return false;
            below = Below::tens;
        } else if (auto unit = unit_word_value(key)) {
            if (*unit == 0) return false;  // "zero" only stands alone
            if (*unit >= 10) {
                if (below != Below::empty) return false;
                below = Below::complete;
            } else if (below == Below::empty) {
                below = Below::unit;
            } else if (below == Below::tens) {
                below = Below::complete;
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

std::optional<SpokenNumber> parse_in_order(std::span<const std::string> keys) {
    auto n = parse_spoken_number(keys);
    if (n && !spoken_in_order(keys.first(n->used))) return std::nullopt;
    return n;
}

std::optional<unsigned> hour_value(std::string_view key) {
    if (all_digits(key)) {
        auto v = parse_digits(key);
        if (v && *v >= 1 && *v <= 12) return static_cast<unsigned>(*v);
        return std::nullopt;
    }
    auto v = unit_word_value(key);
    if (v && *v >= 1 && *v <= 12) return v;
    return std::nullopt;
}

std::string with_thousands(std::uint64_t v) {
    std::string digits = std::to_string(v);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

struct Line {
    std::vector<std::string_view> words;
    std::vector<std::string> keys;
    std::vector<std::string_view> marks;
    // For each word, the end of the words an expression starting there may use: up to and including the next word
    // that carries marks. A full stop or a comma ends a number ("twenty. Five dollars" is not $25).
    std::vector<std::size_t> ends;
    std::string out;

    void piece(std::string_view s) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    std::size_t end(std::size_t i) const { return i < ends.size() ? ends[i] : ends.size(); }
    std::span<const std::string> keys_from(std::size_t i) const {
        if (i >= keys.size()) return {};
        return std::span<const std::string>(keys).subspan(i, ends[i] - i);
    }
};

bool is_scale_word(std::string_view key) { return key == "hundred" || key == "thousand" || key == "million"; }

bool is_number_word(std::string_view key) { return unit_word_value(key) || tens_word_value(key) || is_scale_word(key); }

bool starts_with_digit(std::string_view key) { return !key.empty() && key[0] >= '0' && key[0] <= '9'; }

bool is_number_or_figure(std::string_view key) { return starts_with_digit(key) || is_number_word(key); }

// The middle or the tail of a number that was left as words is not a number of its own: read alone it would give a
// wrong figure. That is a number word or figure right after another ("thirty second", "twenty one", "twenty 5"),
// after "and" inside a number ("a hundred and five"), after "oh" in a number read digit by digit ("one oh five"),
// and after a decimal point ("two point five", "point five").
bool continues_a_number(const Line& l, std::size_t i) {
    if (i == 0) return false;
    const std::string& before = l.keys[i - 1];
    const bool after_a_number = is_number_or_figure(before) || before == "point" || before == "dot" ||
                                (i >= 2 && before == "and" && is_scale_word(l.keys[i - 2])) ||
                                (i >= 2 && (before == "oh" || before == "o") && is_number_or_figure(l.keys[i - 2]));
    if (!after_a_number) return false;
    const std::string& key = l.keys[i];
    return starts_with_digit(key) || unit_word_value(key) || tens_word_value(key) || ordinal_word_value(key);
}

// Minutes said as a single digit ("ten five pm", "one one pm") are more likely a stutter or a slip than a time:
// written minutes are two figures or "oh" and a digit.
bool said_as_minutes(std::string_view first_key, std::uint64_t value) {
    return all_digits(first_key) ? first_key.size() == 2 : value >= 10;
}

// A clock time as the recogniser writes it ("10:30", "07:05"): the hour 1 to 12 and the minutes.
std::optional<std::pair<unsigned, unsigned>> written_clock_time(std::string_view key) {
    const std::size_t colon = key.find(':');
    if (colon == 0 || colon > 2 || key.size() != colon + 3) return std::nullopt;
    const std::string_view h = key.substr(0, colon);
    const std::string_view m = key.substr(colon + 1);
    if (!all_digits(h) || !all_digits(m)) return std::nullopt;
    const auto hour = parse_digits(h);
    const auto minutes = parse_digits(m);
    if (*hour < 1 || *hour > 12 || *minutes > 59) return std::nullopt;
    return std::pair{static_cast<unsigned>(*hour), static_cast<unsigned>(*minutes)};
}

void write_time(Line& l, unsigned hour, std::optional<unsigned> minutes, std::string_view meridiem,
                std::string_view marks) {
    std::string s = std::to_string(hour);
    if (minutes) {
        s += ':';
        if (*minutes < 10) s += '0';
        s += std::to_string(*minutes);
    }
    s += meridiem;
    s += marks;
    l.piece(s);
}

constexpr std::array<std::string_view, 7> kDayNames = {"monday", "tuesday", "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};

// The marks written after the meridiem at k. A meridiem spoken as "p.m." ends in the abbreviation's own full stop,
// which the written "pm" has no use for. It stays only where it also ends a sentence: at the end of the line,
// before a quote, or before a capital that a day or month name does not explain ("10:30pm tomorrow", "5pm Friday",
// "3pm, then", "(at 5pm)", but "3pm. Then").
std::string_view meridiem_marks(const Line& l, std::size_t k) {
    const std::string_view marks = l.marks[k];
    if (l.keys[k].find('.') == std::string::npos || marks.empty() || marks[0] != '.') return marks;
    const std::string_view rest = marks.substr(1);
    if (!rest.empty()) return rest[0] == '.' || rest[0] == '"' || rest[0] == '\'' ? marks : rest;
    if (k + 1 == l.words.size()) return marks;
    const char first = l.words[k + 1][0];
    const std::string& next = l.keys[k + 1];
    const bool sentence_start = first >= 'A' && first <= 'Z' && !in_table(kDayNames, next) && !month_name(next);
    return sentence_start ? marks : std::string_view{};
}

// The meridiem of the word at k, unless a bare "am" is the verb of a question ("which one am I").
std::optional<std::string_view> meridiem_at(const Line& l, std::size_t k) {
    if (l.keys[k] == "am" && l.marks[k].empty() && k + 1 < l.keys.size() && l.keys[k + 1] == "i") return std::nullopt;
    return meridiem_word(l.keys[k]);
}

struct Clock {
    unsigned hour = 0;
    std::optional<unsigned> minutes;
    std::size_t next = 0;  // the word after the clock
};

// A clock time at k, before its meridiem: figures as the recogniser wrote them ("10:30"), or an hour with the
// minutes that may follow it ("ten", "ten thirty", "ten oh five"). Minutes are at most two number words and never
// take in an "and": in "between ten thirty and eleven" the "and" joins two times.
std::optional<Clock> read_clock(const Line& l, std::size_t k, std::size_t n) {
    if (k >= n) return std::nullopt;
    if (const auto clock = written_clock_time(l.keys[k])) return Clock{clock->first, clock->second, k + 1};
    const auto hour = hour_value(l.keys[k]);
    if (!hour) return std::nullopt;
    Clock c{*hour, std::nullopt, k + 1};
    if (k + 1 >= n) return c;
    const std::string& next = l.keys[k + 1];
    if (next == "o" || next == "oh") {
        if (k + 2 < n) {
            auto u = unit_word_value(l.keys[k + 2]);
            if (u && *u < 10) {
                c.minutes = *u;
                c.next = k + 3;
            }
        }
        return c;
    }
    auto keys = l.keys_from(k + 1);
    std::size_t words = 0;
    while (words < keys.size() && words < 3 && keys[words] != "and") ++words;
    keys = keys.first(words);
    if (auto m = parse_in_order(keys); m && m->value >= 1 && m->value <= 59 && said_as_minutes(next, m->value)) {
        c.minutes = static_cast<unsigned>(m->value);
        c.next = k + 1 + m->used;
    }
    return c;
}

bool rule_time(Line& l, std::size_t& i) {
    const std::size_t n = l.end(i);
    if (i + 1 >= n) return false;
    const auto clock = read_clock(l, i, n);
    if (!clock || clock->next >= n) return false;
    // Minutes without a meridiem ("ten thirty") make no time, and written figures ("10:30") only take one.
    if (auto mer = meridiem_at(l, clock->next)) {
        write_time(l, clock->hour, clock->minutes, *mer, meridiem_marks(l, clock->next));
        i = clock->next + 1;
        return true;
    }
    if (!clock->minutes && l.keys[clock->next] == "o'clock") {
        l.piece(std::to_string(clock->hour));
        l.piece(l.words[clock->next]);
        i = clock->next + 1;
        return true;
    }
    return false;
}

// "from ten to eleven pm", "between ten thirty and eleven a.m.": the meridiem said once belongs to both ends, as
// o'clock does ("from ten to eleven o'clock"). Written with only the second end's, the first would read as a number
// of its own, or "10 to 11pm" as ten to eleven. A first end later than the second lies in the other half of the
// day ("from eleven to one pm" is 11am to 1pm).
bool rule_time_range(Line& l, std::size_t& i) {
    if (i == 0 || (l.keys[i - 1] != "from" && l.keys[i - 1] != "between")) return false;
    const bool between = l.keys[i - 1] == "between";
    const std::size_t n = l.end(i);
    const auto first = read_clock(l, i, n);
    if (!first || first->next >= n) return false;
    const std::size_t joint = first->next;
    const std::string& key = l.keys[joint];
    if (between ? key != "and" : (key != "to" && key != "until" && key != "till")) return false;
    const auto second = read_clock(l, joint + 1, n);
    if (!second || second->next >= n) return false;
    const std::size_t last = second->next;
    if (auto mer = meridiem_at(l, last)) {
        const unsigned from = (first->hour % 12) * 60 + first->minutes.value_or(0);
        const unsigned to = (second->hour % 12) * 60 + second->minutes.value_or(0);
        const std::string_view other = *mer == "am" ? "pm" : "am";
        write_time(l, first->hour, first->minutes, from > to ? other : *mer, {});
        l.piece(l.words[joint]);
        write_time(l, second->hour, second->minutes, *mer, meridiem_marks(l, last));
        i = last + 1;
        return true;
    }
    if (!first->minutes && !second->minutes && l.keys[last] == "o'clock") {
        l.piece(std::to_string(first->hour));
        l.piece(l.words[joint]);
        l.piece(std::to_string(second->hour));
        l.piece(l.words[last]);
        i = last + 1;
        return true;
    }
    return false;
}

bool rule_day_of_month(Line& l, std::size_t& i) {
    // "a third of march" is a part of the month, not a day of it
    if (i > 0 && (l.keys[i - 1] == "a" || l.keys[i - 1] == "an")) return false;
    const auto day = parse_day_of_month(l.keys_from(i));
    if (!day) return false;
    const std::size_t of = i + day->used;
    if (of + 1 >= l.end(i) || l.keys[of] != "of") return false;
    const auto month = month_name(l.keys[of + 1]);
    if (!month) return false;
    l.piece(std::to_string(day->day));
    l.piece(std::string(*month) + std::string(l.marks[of + 1]));
    i = of + 2;
    return true;
}

// Whether the month word at i can start a date.
bool month_starts_date(const Line& l, std::size_t i) {
    if (i == 0) return true;
    // "an august first edition": after an article the month word describes something, it does not start a date
    if (l.keys[i - 1] == "a" || l.keys[i - 1] == "an") return false;
    return !in_table(kVerbMonths, l.keys[i]) || !l.marks[i - 1].empty() || in_table(kWordsBeforeADate, l.keys[i - 1]);
}

bool rule_month_day(Line& l, std::size_t& i) {
    const auto month = month_name(l.keys[i]);
    if (!month || !month_starts_date(l, i)) return false;
    const std::size_t end = l.end(i);
    std::size_t start = i + 1;
    if (start < end && l.keys[start] == "the") ++start;
    if (start >= end) return false;
    const auto day = parse_day_of_month(l.keys_from(start));
    if (!day) return false;
    const std::size_t last = start + day->used - 1;
    l.piece(std::to_string(day->day));
    l.piece(std::string(*month) + std::string(l.marks[last]));
    i = last + 1;
    return true;
}

// "may fifth to seventh", "the fifth and the sixth of june": the month said once belongs to both days, which come in
// their order; the second day is not left as an ordinal of its own.
bool rule_date_range(Line& l, std::size_t& i) {
    const std::size_t n = l.end(i);
    std::optional<std::string_view> month = month_name(l.keys[i]);
    std::size_t first_at = i;
    if (month) {
        if (!month_starts_date(l, i)) return false;
        if (++first_at < n && l.keys[first_at] == "the") ++first_at;
        if (first_at >= n) return false;
    } else if (i > 0 && (l.keys[i - 1] == "a" || l.keys[i - 1] == "an")) {
        return false;
    }
    const auto first = parse_day_of_month(l.keys_from(first_at));
    if (!first) return false;
    const std::size_t joint = first_at + first->used;
    if (joint + 1 >= n) return false;
    const std::string& key = l.keys[joint];
    if (key != "to" && key != "through" && key != "until" && key != "till" && key != "and" && key != "or") return false;
    std::size_t second_at = joint + 1;
    const bool the = l.keys[second_at] == "the";
    if (the && ++second_at >= n) return false;
    const auto second = parse_day_of_month(l.keys_from(second_at));
    if (!second || second->day <= first->day) return false;
    std::size_t last = second_at + second->used - 1;
    if (!month) {
        if (last + 2 >= n || l.keys[last + 1] != "of") return false;
        month = month_name(l.keys[last + 2]);
        if (!month) return false;
        last += 2;
    }
    l.piece(std::to_string(first->day));
    l.piece(*month);
    l.piece(l.words[joint]);
    if (the) l.piece(l.words[joint + 1]);
    l.piece(std::to_string(second->day));
    l.piece(std::string(*month) + std::string(l.marks[last]));
    i = last + 1;
    return true;
}

// Number words joined by hyphens ("twenty-five"): a number the rules leave in words.
bool is_hyphenated_number(std::string_view key) {
    if (key.find('-') == std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = key.find('-', start);
        const std::string_view part = key.substr(start, dash == std::string_view::npos ? dash : dash - start);
        if (!is_number_word(part)) return false;
        if (dash == std::string_view::npos) return true;
        start = dash + 1;
    }
}

// Words that count but are no number the rules write in figures ("a dozen", "a couple", "several").
bool is_count_word(std::string_view key) {
    return key == "dozen" || key == "couple" || key == "few" || key == "several";
}

bool is_amount_unit(std::string_view key) { return key == "dollars" || key == "bucks" || key == "percent"; }

std::string written_amount(std::uint64_t value, std::string_view unit, std::string_view marks) {
    std::string s;
    if (unit == "percent") {
        s = std::to_string(value);
        s += '%';
    } else {
        s = "$";
        s += with_thousands(value);
    }
    s += marks;
    return s;
}

// The low end of a range whose scale word was said only with the high end: "two to three million" is 2,000,000 to
// 3,000,000 and "three or four hundred" 300 or 400, while "ninety to one hundred" keeps its 90: a low end that is
// not below the number said before the scale word is complete as it stands.
std::uint64_t with_scale_of(std::span<const std::string> low_keys, std::uint64_t low,
                            std::span<const std::string> high_keys) {
    for (const std::string& key : low_keys)
        if (is_scale_word(key)) return low;
    std::size_t scale_at = 0;
    while (scale_at < high_keys.size() && !is_scale_word(high_keys[scale_at])) ++scale_at;
    if (scale_at == 0 || scale_at == high_keys.size()) return low;
    const auto lead = parse_spoken_number(high_keys.first(scale_at));
    if (!lead || low >= lead->value) return low;
    std::uint64_t scale = 1;
    for (std::size_t k = scale_at; k < high_keys.size() && is_scale_word(high_keys[k]); ++k)
        scale *= high_keys[k] == "hundred" ? 100 : high_keys[k] == "thousand" ? 1000 : 1000000;
    return low * scale;
}

// "two to three million dollars", "between five and ten percent", "three or four hundred bucks": the unit (and a
// scale word) said once belongs to both ends. Written only on the second, the first would read as a sum of its own
// ("two to $3,000,000"). When an end's words are not a number in a well-formed order, or it is left in words
// ("twenty-five", "a hundred", "a dozen"), the whole range stays as said.
bool rule_amount_range(Line& l, std::size_t& i) {
    if (!is_number_or_figure(l.keys[i]) && !is_hyphenated_number(l.keys[i]) && !is_count_word(l.keys[i]))
        return false;
    // No number said in words is longer than this; the bound keeps a long run of number words a single walk.
    constexpr std::size_t kLongestNumber = 16;
    const std::size_t n = std::min(l.end(i), i + 2 * kLongestNumber + 2);
    const bool between = i > 0 && l.keys[i - 1] == "between";
    std::size_t unsure_through = 0;  // the unit of a range read with an end out of order
    for (std::size_t joint = i + 1; joint + 2 < n; ++joint) {
        const std::string& key = l.keys[joint];
        const bool joins = key == "to" || key == "or" || (between && key == "and");
        if (!joins) {
            if (!is_number_or_figure(key) && key != "and" && !is_hyphenated_number(key)) break;
            continue;
        }
        // an "and" may still be inside the first number ("between one hundred and five and ...")
        const auto low_keys = std::span<const std::string>(l.keys).subspan(i, joint - i);
        const auto low = parse_spoken_number(low_keys);
        // "a hundred", "a thousand and five", "a dozen": an end the rules leave in words, as they do when it is
        // said alone
        const bool low_in_words = (low_keys.size() == 1 && is_hyphenated_number(low_keys[0])) ||
                                  (!low && (is_scale_word(low_keys[0]) || is_count_word(low_keys[0])));
        const auto high = parse_spoken_number(l.keys_from(joint + 1));
        if (!(low_in_words || (low && low->used == low_keys.size())) || !high) continue;
        const auto high_keys = l.keys_from(joint + 1).first(high->used);
        const std::size_t unit = joint + 1 + high->used;
        if (unit >= n || !is_amount_unit(l.keys[unit])) continue;
        if (low_in_words || !spoken_in_order(low_keys) || !spoken_in_order(high_keys)) {
            if (unsure_through == 0) unsure_through = unit;
            continue;
        }
        l.piece(written_amount(with_scale_of(low_keys, low->value, high_keys), l.keys[unit], {}));
        l.piece(l.words[joint]);
        l.piece(written_amount(high->value, l.keys[unit], l.marks[unit]));
        i = unit + 1;
        return true;
    }
    if (unsure_through == 0) return false;
    for (std::size_t k = i; k <= unsure_through; ++k) l.piece(l.words[k]);
    i = unsure_through + 1;
    return true;
}

bool rule_money_or_percent(Line& l, std::size_t& i) {
    const auto number = parse_spoken_number(l.keys_from(i));
    if (!number) return false;
    const std::size_t unit = i + number->used;
    if (unit >= l.end(i)) return false;
    if (!is_amount_unit(l.keys[unit])) return false;
    if (!spoken_in_order(l.keys_from(i).first(number->used))) {
        // The sum of these words is not what was said ("ten thirty dollars" is not $40): keep them all as spoken,
        // the currency word included, so no tail of the run is read as a smaller sum.
        for (std::size_t k = i; k <= unit; ++k) l.piece(l.words[k]);
        i = unit + 1;
        return true;
    }
    l.piece(written_amount(number->value, l.keys[unit], l.marks[unit]));
    i = unit + 1;
    return true;
}

}  // namespace

std::optional<unsigned> unit_word_value(std::string_view key) { return lookup(kUnitWords, key); }
std::optional<unsigned> tens_word_value(std::string_view key) { return lookup(kTensWords, key); }
std::optional<unsigned> ordinal_word_value(std::string_view key) { return lookup(kOrdinalWords, key); }

std::optional<std::string_view> month_name(std::string_view key) {
    if (key.size() < 3 || key.size() > 9) return std::nullopt;
    for (std::size_t k = 0; k < kMonthKeys.size(); ++k)
        if (kMonthKeys[k] == key) return kMonthNames[k];
    return std::nullopt;
}

std::optional<std::string_view> meridiem_word(std::string_view key) {
    if (key == "am" || key == "a.m" || key == "a.m.") return "am";
    if (key == "pm" || key == "p.m" || key == "p.m.") return "pm";
    return std::nullopt;
}

std::optional<SpokenNumber> parse_spoken_number(std::span<const std::string> keys) {
    if (keys.empty()) return std::nullopt;
    if (all_digits(keys[0])) {
        auto v = parse_digits(keys[0]);
        if (!v) return std::nullopt;
        return SpokenNumber{*v, 1};
    }
    std::uint64_t total = 0;
    std::uint64_t group = 0;
    bool started = false;
    std::size_t i = 0;
    while (i < keys.size()) {
        const std::string& key = keys[i];
        std::optional<unsigned> value = unit_word_value(key);
        if (!value) value = tens_word_value(key);
        if (value) {
            group += *value;
        } else if (key == "hundred") {
            if (!started) return std::nullopt;
            group = (group == 0 ? 1 : group) * 100;
        } else if (key == "thousand" || key == "million") {
            if (!started) return std::nullopt;
            total += (group == 0 ? 1 : group) * (key == "thousand" ? 1000u : 1000000u);
            group = 0;
        } else if (key == "and" && started && i + 1 < keys.size() &&
                   (unit_word_value(keys[i + 1]) || tens_word_value(keys[i + 1]))) {
            const auto next = unit_word_value(keys[i + 1]);
            group += next ? *next : *tens_word_value(keys[i + 1]);
            ++i;
        } else {
            if (!started) return std::nullopt;
            break;
        }
        started = true;
        ++i;
    }
    return SpokenNumber{total + group, i};
}

std::optional<DayOfMonth> parse_day_of_month(std::span<const std::string> keys) {
    if (keys.empty()) return std::nullopt;
    const std::string_view k0 = keys[0];
    if (k0.size() >= 3) {
        const std::string_view suffix = k0.substr(k0.size() - 2);
        const std::string_view digits = k0.substr(0, k0.size() - 2);
        if ((suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") && all_digits(digits)) {
            auto v = parse_digits(digits);
            if (v && *v >= 1 && *v <= 31) return DayOfMonth{static_cast<unsigned>(*v), 1};
            return std::nullopt;
        }
    }
    if (auto v = ordinal_word_value(k0)) return DayOfMonth{*v, 1};
    if (auto tens = tens_word_value(k0); tens && keys.size() > 1) {
        auto ord = ordinal_word_value(keys[1]);
        if (ord && *ord < 10 && *tens + *ord >= 1 && *tens + *ord <= 31) return DayOfMonth{*tens + *ord, 2};
    }
    return std::nullopt;
}

std::string normalize_entities_line(std::string_view line) {
    if (trim_white_space(line).empty()) return std::string(line);
    const std::string_view lead = leading_white_space(line);
    Line l;
    l.words = split_words(line.substr(lead.size()));
    const std::size_t n = l.words.size();
    l.keys.reserve(n);
    l.marks.reserve(n);
    for (auto w : l.words) {
        std::size_t end = w.size();
        while (end > 0 && is_trailing_mark(w[end - 1])) --end;
        l.keys.push_back(ascii_lower(w.substr(0, end)));
        l.marks.push_back(w.substr(end));
    }
    l.ends.resize(n);
    for (std::size_t k = n; k-- > 0;) l.ends[k] = (k + 1 == n || !l.marks[k].empty()) ? k + 1 : l.ends[k + 1];
    l.out.reserve(line.size() + 8);
    std::size_t i = 0;
    while (i < n) {
        // Ranges first: their ends are read together, so neither is taken alone by the rules after them.
        if (!continues_a_number(l, i) &&
            (rule_time_range(l, i) || rule_date_range(l, i) || rule_amount_range(l, i) || rule_time(l, i) ||
             rule_day_of_month(l, i) || rule_month_day(l, i) || rule_money_or_percent(l, i))) {
            continue;
        }
        l.piece(l.words[i]);
        ++i;
    }
    std::string out(lead);
    out += l.out;
    return out;
}

std::string normalize_entities(std::string_view text) {
    if (text.find('\n') == std::string_view::npos) return normalize_entities_line(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        out += normalize_entities_line(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) break;
        out += '\n';
        start = lf + 1;
    }
    return out;
}

}  // namespace q::formatting
