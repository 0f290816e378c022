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

bool rule_time(Line& l, std::size_t& i) {
    const std::size_t n = l.end(i);
    if (i + 1 >= n) return false;
    if (const auto clock = written_clock_time(l.keys[i])) {
        // "10:30 p.m." keeps its figures and gets the written meridiem
        const auto mer = meridiem_at(l, i + 1);
        if (!mer) return false;
        write_time(l, clock->first, clock->second, *mer, meridiem_marks(l, i + 1));
        i += 2;
        return true;
    }
    const auto hour = hour_value(l.keys[i]);
    if (!hour) return false;
    const std::string& next = l.keys[i + 1];
    std::optional<unsigned> minutes;
    std::size_t after_minutes = 0;
    if (next == "o" || next == "oh") {
        if (i + 2 < n) {
            auto u = unit_word_value(l.keys[i + 2]);
            if (u && *u < 10) {
                minutes = *u;
                after_minutes = i + 3;
            }
        }
    } else if (auto m = parse_in_order(l.keys_from(i + 1));
               m && m->value >= 1 && m->value <= 59 && said_as_minutes(next, m->value)) {
        minutes = static_cast<unsigned>(m->value);
        after_minutes = i + 1 + m->used;
    }
    if (minutes && after_minutes < n) {
        if (auto mer = meridiem_at(l, after_minutes)) {
            write_time(l, *hour, minutes, *mer, meridiem_marks(l, after_minutes));
            i = after_minutes + 1;
            return true;
        }
    }
    if (auto mer = meridiem_at(l, i + 1)) {
        write_time(l, *hour, std::nullopt, *mer, meridiem_marks(l, i + 1));
        i += 2;
        return true;
    }
    if (next == "o'clock") {
        l.piece(std::to_string(*hour));
        l.piece(l.words[i + 1]);
        i += 2;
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

bool rule_month_day(Line& l, std::size_t& i) {
    const auto month = month_name(l.keys[i]);
    if (!month) return false;
    // "an august first edition": after an article the month word describes something, it does not start a date
    if (i > 0 && (l.keys[i - 1] == "a" || l.keys[i - 1] == "an")) return false;
    if (i > 0 && in_table(kVerbMonths, l.keys[i]) && l.marks[i - 1].empty() &&
        !in_table(kWordsBeforeADate, l.keys[i - 1]))
        return false;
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

bool rule_money_or_percent(Line& l, std::size_t& i) {
    const auto number = parse_spoken_number(l.keys_from(i));
    if (!number) return false;
    const std::size_t unit = i + number->used;
    if (unit >= l.end(i)) return false;
    const std::string& key = l.keys[unit];
    const bool money = key == "dollars" || key == "bucks";
    if (!money && key != "percent") return false;
    if (!spoken_in_order(l.keys_from(i).first(number->used))) {
        // The sum of these words is not what was said ("ten thirty dollars" is not $40): keep them all as spoken,
        // the currency word included, so no tail of the run is read as a smaller sum.
        for (std::size_t k = i; k <= unit; ++k) l.piece(l.words[k]);
        i = unit + 1;
        return true;
    }
    std::string s;
    if (money) {
        s = "$";
        s += with_thousands(number->value);
    } else {
        s = std::to_string(number->value);
        s += '%';
    }
    s += l.marks[unit];
    l.piece(s);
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
        if (!continues_a_number(l, i) && (rule_time(l, i) || rule_day_of_month(l, i) || rule_month_day(l, i) ||
                                          rule_money_or_percent(l, i))) {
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
