#include "formatting/entities.h"

#include <gtest/gtest.h>

#include <vector>

#include "formatting/words.h"

namespace q::formatting {
namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

std::vector<std::string> keys_of(std::string_view text) {
    std::vector<std::string> keys;
    for (auto w : split_words(text)) keys.push_back(std::string(w));
    return keys;
}

TEST(NormalizeEntities, WritesTimesDatesMoneyAndPercent) {
    const std::vector<TextCase> cases = {
        {"meet at ten pm.", "meet at 10pm."},
        {"2 PM", "2pm"},
        {"at ten thirty p.m. tomorrow", "at 10:30pm tomorrow"},  // the stop of "p.m." goes with its dots
        {"at ten oh five am", "at 10:05am"},
        {"at 7 oh nine am", "at 7:09am"},
        {"at 07 15 pm", "at 7:15pm"},
        {"at twelve fifty nine am", "at 12:59am"},
        {"ten o'clock", "10 o'clock"},
        {"Ten O'Clock", "10 O'Clock"},
        {"thirteen o'clock", "thirteen o'clock"},
        {"ten thirty", "ten thirty"},
        {"ten oh pm", "ten oh pm"},  // "oh" without a digit word after it gives no minutes
        {"the fifth of may", "the 5 May"},
        {"may fifth", "5 May"},
        {"june the 21st,", "21 June,"},
        {"the twenty first of june", "the 21 June"},
        {"thirty first of december!", "31 December!"},
        {"may 3th", "3 May"},
        {"may 32nd", "may 32nd"},
        {"may", "may"},
        {"twenty five dollars", "$25"},
        {"two thousand five hundred bucks.", "$2,500."},
        {"1500 dollars", "$1,500"},
        {"one hundred and five dollars", "$105"},
        {"one million two hundred thousand dollars", "$1,200,000"},
        {"twenty five hundred dollars", "$2,500"},
        {"fifty percent", "50%"},
        {"ten percent,", "10%,"},
        {"2500 percent", "2500%"},
        {"I have twenty five apples", "I have twenty five apples"},
        {"twenty-five dollars", "twenty-five dollars"},
        {"a hundred dollars", "a hundred dollars"},
        {"99999999999999999999 dollars", "99999999999999999999 dollars"},  // does not fit in 64 bits
        {"(ten pm", "(ten pm"},  // a leading bracket is part of the key
        {"  ten pm", "  10pm"},
        {" \t ", " \t "},
        {"", ""},
        {"ten pm\nmay fifth", "10pm\n5 May"},
        {"a  b\n", "a b\n"},
        {"meet at ten ten p.m.", "meet at 10:10pm."},
        {"it is eleven eleven pm", "it is 11:11pm"},
        {"10:30 p.m. tomorrow", "10:30pm tomorrow"},  // a time the recogniser wrote in figures
        {"at 07:05 AM", "at 7:05am"},
        {"13:30 pm", "13:30 pm"},
        {"10:60 pm", "10:60 pm"},
        {"one thousand and five dollars", "$1,005"},
        {"between 5 and 10 percent", "between 5% and 10%"},
        {"five dollars. ten percent", "$5. 10%"},  // a mark ends one expression, the next starts after it
        {"the deadline is may first", "the deadline is 1 May"},
        {"see you, may first", "see you, 1 May"},
        // the full stop of "p.m." stays only where it also ends a sentence
        {"the deadline is 5 p.m. friday", "the deadline is 5pm friday"},
        {"the deadline is 5 p.m. Friday", "the deadline is 5pm Friday"},
        {"at 3 p.m. Then we left", "at 3pm. Then we left"},
        {"it ends at ten p.m.", "it ends at 10pm."},
        {"at 6 a.m., then", "at 6am, then"},
        {"is it 7 P.M.? yes", "is it 7pm? yes"},
        {"we meet (at 5 p.m.) then", "we meet (at 5pm) then"},
        // a unit, scale or meridiem said once belongs to both ends of a range
        {"two to three million dollars", "$2,000,000 to $3,000,000"},
        {"five to ten thousand dollars", "$5,000 to $10,000"},
        {"three or four hundred bucks.", "$300 or $400."},
        {"ten to fifteen hundred dollars", "$1,000 to $1,500"},
        {"one to two hundred thousand dollars", "$100,000 to $200,000"},
        {"ninety to one hundred dollars", "$90 to $100"},  // a low end not below the number before the scale
        {"five hundred to two thousand dollars", "$500 to $2,000"},
        {"twenty five to thirty dollars", "$25 to $30"},
        {"between five and ten percent", "between 5% and 10%"},
        {"between two and three million dollars", "between $2,000,000 and $3,000,000"},
        {"between one hundred and two hundred dollars", "between $100 and $200"},
        {"between one hundred and five and two hundred dollars", "between $105 and $200"},
        {"it grew from ten to twenty percent", "it grew from 10% to 20%"},
        {"from two to three p.m.", "from 2pm to 3pm."},
        {"between ten thirty and eleven thirty am", "between 10:30am and 11:30am"},
        {"from eleven to one pm", "from 11am to 1pm"},
        {"from 9 to 5 pm", "from 9am to 5pm"},
        {"from ten to eleven o'clock", "from 10 to 11 o'clock"},
        {"may fifth to seventh", "5 May to 7 May"},
        {"on may first or second", "on 1 May or 2 May"},
        {"the fifth to the seventh of june,", "the 5 June to the 7 June,"},
        {"the 5th to 7th of may", "the 5 May to 7 May"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_entities(c.input), c.expected) << "input: \"" << c.input << "\"";
}

// Sums of words spoken out of order, and months that are verbs here, are left as they were said.
TEST(NormalizeEntities, LeavesWordsAsSpokenWhereTheRulesWouldWriteAWrongFigure) {
    const std::vector<TextCase> cases = {
        {"ten thirty dollars", "ten thirty dollars"},
        {"two fifty dollars", "two fifty dollars"},
        {"it was two fifty bucks.", "it was two fifty bucks."},
        {"ten thirty five dollars", "ten thirty five dollars"},
        {"one two three percent", "one two three percent"},
        {"twenty thirty percent", "twenty thirty percent"},
        {"two thousand three thousand dollars", "two thousand three thousand dollars"},
        {"zero five dollars", "zero five dollars"},
        {"at ten five twenty", "at ten five twenty"},
        {"you may first check the logs", "you may first check the logs"},
        {"We may second the motion", "We may second the motion"},
        {"they march third", "they march third"},
        {"the user may first need to log in", "the user may first need to log in"},
        {"this may first seem odd", "this may first seem odd"},
        {"the troops march third", "the troops march third"},
        {"on may first", "on 1 May"},  // still a date after a preposition
        // a month after "a"/"an" describes something ("an august first edition"); no date follows an article
        {"an august first edition", "an august first edition"},
        {"a may first release", "a may first release"},
        {"the august first meeting", "the 1 August meeting"},
        {"zero percent", "0%"},
        // the tail of a number that was left as words is not read as a number of its own
        {"thirty second of december", "thirty second of december"},
        {"at twenty one pm", "at twenty one pm"},
        {"I have twenty five apples and nine dollars", "I have twenty five apples and $9"},
        // the tail of a spoken decimal is not a whole number
        {"I paid two point five dollars", "I paid two point five dollars"},
        {"it costs one point five million dollars", "it costs one point five million dollars"},
        {"three point five percent", "three point five percent"},
        {"a rate of point five percent", "a rate of point five percent"},
        {"version two dot five percent", "version two dot five percent"},
        {"at this point ten percent", "at this point ten percent"},  // "point" could be the decimal point
        // nor is the rest of a number after "a hundred and", "oh" or a figure
        {"a hundred and five dollars", "a hundred and five dollars"},
        {"a thousand and one dollars", "a thousand and one dollars"},
        {"a hundred and first of may", "a hundred and first of may"},
        {"one oh five dollars", "one oh five dollars"},
        {"twenty 5 dollars", "twenty 5 dollars"},
        {"5 twenty dollars", "5 twenty dollars"},
        {"I paid 5 5 dollars", "I paid 5 5 dollars"},
        {"twenty 21st of may", "twenty 21st of may"},
        // a number does not run on across a word that ends with a mark
        {"I have twenty. Five dollars is enough", "I have twenty. Five dollars is enough"},
        {"twenty, five dollars", "twenty, five dollars"},
        {"at ten. Thirty pm", "at ten. Thirty pm"},
        {"we met in june. Twenty first century", "we met in june. Twenty first century"},
        {"the fifth. of may", "the fifth. of may"},
        // minutes of a single digit without "oh" are a slip, not a time
        {"at one one pm", "at one one pm"},
        {"at ten five pm", "at ten five pm"},
        {"at 10 5 pm", "at 10 5 pm"},
        // "a third of march" is a fraction; "am I" is a verb
        {"I spent a third of march travelling", "I spent a third of march travelling"},
        {"which one am I supposed to use", "which one am I supposed to use"},
        {"at ten am, I think", "at 10am, I think"},
        // a range with an end left in words stays in words, and so does one that is not clearly a range
        {"ten thirty to forty dollars", "ten thirty to forty dollars"},
        {"it's twenty-five to thirty dollars", "it's twenty-five to thirty dollars"},
        {"a hundred to two hundred dollars", "a hundred to two hundred dollars"},
        {"a million or two million dollars", "a million or two million dollars"},
        {"a hundred and fifty to two hundred percent", "a hundred and fifty to two hundred percent"},
        {"between a thousand and two thousand dollars", "between a thousand and two thousand dollars"},
        {"a dozen to twenty dollars", "a dozen to twenty dollars"},
        {"a couple or three hundred bucks", "a couple or three hundred bucks"},
        {"several to ten percent", "several to ten percent"},
        {"a few dollars to twenty dollars", "a few dollars to $20"},  // each end has its own unit
        {"two to three million people", "two to three million people"},
        {"meet at ten to eleven am", "meet at ten to 11am"},  // without "from" it may be ten to eleven
        {"may seventh to fifth", "7 May to fifth"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_entities(c.input), c.expected) << "input: \"" << c.input << "\"";
}

TEST(ParseSpokenNumber, AddsWordsUpWithoutCheckingOrder) {
    struct Case {
        const char* keys;
        std::optional<SpokenNumber> expected;
    };
    const std::vector<Case> cases = {
        {"twenty five", SpokenNumber{25, 2}},
        {"five twenty", SpokenNumber{25, 2}},
        {"two fifty", SpokenNumber{52, 2}},
        {"one two three", SpokenNumber{6, 3}},
        {"one hundred and five apples", SpokenNumber{105, 4}},
        {"two thousand five hundred bucks", SpokenNumber{2500, 4}},
        {"hundred", std::nullopt},
        {"a hundred", std::nullopt},
        {"five and", SpokenNumber{5, 1}},  // "and" without a number word after it ends the number
        {"and five", std::nullopt},
        {"1500 dollars", SpokenNumber{1500, 1}},
        {"18446744073709551615", SpokenNumber{18446744073709551615ull, 1}},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_spoken_number(keys_of(c.keys)), c.expected) << c.keys;
}

TEST(ParseDayOfMonth, ReadsFiguresOrdinalsAndCompounds) {
    struct Case {
        const char* keys;
        std::optional<DayOfMonth> expected;
    };
    const std::vector<Case> cases = {
        {"21st", DayOfMonth{21, 1}},        {"3th", DayOfMonth{3, 1}},          {"32nd", std::nullopt},
        {"0th", std::nullopt},              {"st", std::nullopt},               {"fifth of", DayOfMonth{5, 1}},
        {"twentieth", DayOfMonth{20, 1}},   {"twenty first", DayOfMonth{21, 2}},
        {"thirty first", DayOfMonth{31, 2}}, {"thirty second", std::nullopt},   {"twenty", std::nullopt},
        {"twenty tenth", std::nullopt},     {"first", DayOfMonth{1, 1}},        {"x1st", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_day_of_month(keys_of(c.keys)), c.expected) << c.keys;
}

TEST(EntityWordTables, GiveValuesAndWrittenForms) {
    EXPECT_EQ(unit_word_value("nineteen"), 19u);
    EXPECT_EQ(unit_word_value("twenty"), std::nullopt);
    EXPECT_EQ(tens_word_value("ninety"), 90u);
    EXPECT_EQ(ordinal_word_value("thirtieth"), 30u);
    EXPECT_EQ(ordinal_word_value("thirty"), std::nullopt);
    EXPECT_EQ(month_name("september"), "September");
    EXPECT_EQ(month_name("sept"), std::nullopt);
    EXPECT_EQ(meridiem_word("p.m"), "pm");
    EXPECT_EQ(meridiem_word("a.m."), "am");
    EXPECT_EQ(meridiem_word("pm."), std::nullopt);
}

}  // namespace
}  // namespace q::formatting
