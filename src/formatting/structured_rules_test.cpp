#include "formatting/structured_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace q::formatting {
namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(StructuredRules, WritesProse) {
    const std::vector<TextCase> cases = {
        {"", ""},
        {"um", ""},
        {"um, so i think we should go", "So I think we should go."},
        {"well, um, that's it", "Well, that's it."},
        {"that that is fine", "That is fine."},
        {"very very good", "Very very good."},
        {"had had enough", "Had had enough."},
        {"i'm sure i can", "I'm sure I can."},
        {"yes i'm here", "Yes i'm here."},
        {"iPhone sales are up", "iPhone sales are up."},
        {"iphone sales", "Iphone sales."},
        {"what? yes", "What? Yes."},
        {"3 apples. ok", "3 apples. Ok."},
        {"\xC3\xA9lan", "\xC3\xA9lan."},
        {"hello world!", "Hello world!"},
        {"(see the note)", "(see the note)."},
        {"first line\nsecond line", "First line second line."},
        {"he said \"stop.\"", "He said \"stop.\""},
        {"it ends, ", "It ends,."},
        {"again again", "Again again."},
        {"\"quoted start", "\"Quoted start."},
    };
    for (const auto& c : cases) EXPECT_EQ(structured_rules(c.input), c.expected) << "input: \"" << c.input << "\"";
}

TEST(StructuredRules, AppliesOneSpokenSelfCorrection) {
    const std::vector<TextCase> cases = {
        {"meet me at the office. no, actually the cafe", "Meet me at the cafe."},
        {"meet me at the office no actually the cafe", "Meet me at the cafe."},
        {"send it to the office, no actually home", "Send it to home."},
        {"meet me at the office no actually the big cafe on the corner by the old station",
         "Meet me at the office no actually the big cafe on the corner by the old station."},  // nine words after
        {"meet me at noon no actually", "Meet me at noon no actually."},  // nothing after the cue
        {"talk to sam at the office no actually the lab", "Talk to sam at the lab."},  // the last preposition
        {"Go to Paris no actually Rome no actually Oslo", "Go to Rome no actually Oslo."},  // only the first cue
        // the replacement says the preposition again: it replaces from that preposition's last use
        {"meet me at the office no actually at the cafe", "Meet me at the cafe."},
        {"send it to bob no actually to alice", "Send it to alice."},
        {"meet me at the office by the station no actually at the cafe", "Meet me at the cafe."},
        {"we leave on monday no actually on tuesday", "We leave on tuesday."},
        {"a cup of tea no actually of coffee", "A cup of coffee."},
        {"wait until friday no actually until monday", "Wait until monday."},
        // a comma after the cue is as good as a space
        {"Meet me at the office, no, actually, at the cafe.", "Meet me at the cafe."},
        {"send it to the office, no actually, home", "Send it to home."},
        // without a preposition, a replacement that starts with an article replaces from the last article
        {"send the report no actually the summary", "Send the summary."},
        {"I want an apple no actually a pear", "I want a pear."},
    };
    for (const auto& c : cases) EXPECT_EQ(structured_rules(c.input), c.expected) << "input: \"" << c.input << "\"";
}

// Where the rules would write a wrong figure or word order, the words stay as they were spoken.
TEST(StructuredRules, LeavesWordsAsSpokenWhereTheRulesWouldGarbleThem) {
    const std::vector<TextCase> cases = {
        // a preposition not said before the cue: what it replaces is unclear
        {"meet me at the office no actually to the cafe", "Meet me at the office no actually to the cafe."},
        {"send the report no actually email it", "Send the report no actually email it."},
        {"it's on the table no actually under the table", "It's on the table no actually under the table."},
        {"put it in the box no actually into the bag", "Put it in the box no actually into the bag."},
        // spoken digits of a number are not a repeated word
        {"call five five five seven seven", "Call five five five seven seven."},
        {"the code is nine nine four", "The code is nine nine four."},
        // nor are the longer number words of a year, a score or a large number
        {"in twenty twenty we moved", "In twenty twenty we moved."},
        {"sixty sixty split", "Sixty sixty split."},
        {"eleven eleven", "Eleven eleven."},
        {"a million million stars", "A million million stars."},
        {"three thousand thousand", "Three thousand thousand."},
        {"the 21st 21st", "The 21st 21st."},
        // a measure in millimetres is not a filler sound
        {"the bolt is 5mm long", "The bolt is 5mm long."},
        {"the screw is 5 mm long", "The screw is 5 mm long."},
        {"the film is thirty five mm wide", "The film is thirty five mm wide."},
        {"we agreed mm fine", "We agreed fine."},
        {"it was five. mm ok", "It was five. Ok."},
        // a full stop inside a word does not start a sentence: a time, an address or a name stays as written
        {"meet at ten thirty thirty a.m.", "Meet at ten thirty thirty a.m."},
        {"see example.com now", "See example.com now."},
        {"we use node.js daily. it works", "We use node.js daily. It works."},
        {"he said 'stop.' then left", "He said 'stop.' Then left."},
        // nor does the full stop of an abbreviation, unless it ends the text
        {"I'll call you at 10:30 p.m. tomorrow", "I'll call you at 10:30 p.m. tomorrow."},
        {"the deadline is 5 p.m. friday", "The deadline is 5 p.m. friday."},
        {"we use apples vs. oranges", "We use apples vs. oranges."},
        {"bring pens, paper, etc. and then leave", "Bring pens, paper, etc. and then leave."},
        {"bring pens, paper, etc.", "Bring pens, paper, etc."},
        {"e.g. this one", "E.g. this one."},
        {"the U.S. team won", "The U.S. team won."},
        {"she has a Ph.D. in physics", "She has a Ph.D. in physics."},
        {"Mr. and Mrs. smith arrived", "Mr. and Mrs. smith arrived."},
        {"I live on Main St. near the park", "I live on Main St. near the park."},
        {"he works at Acme Inc. and likes it", "He works at Acme Inc. and likes it."},
        {"as Smith et al. found last year", "As Smith et al. found last year."},
        {"I live on Fifth Ave. near the park", "I live on Fifth Ave. near the park."},
        {"ask Sen. smith and Capt. jones", "Ask Sen. smith and Capt. jones."},
        {"it weighs 5 lbs. or so", "It weighs 5 lbs. or so."},
        {"meet Mon. or Tue. please", "Meet Mon. or Tue. please."},
        {"see vol. two", "See vol. two."},
        {"we sat. then we left", "We sat. Then we left."},  // a word that is also a short form ends a sentence
        {"I met al. he was late", "I met al. He was late."},  // "al" without "et" is a name
        {"we bet al. would win", "We bet al. Would win."},
        {"it was 5 pm. then we left", "It was 5 pm. Then we left."},  // no abbreviation without its dots
        {"the price is low i.e. cheap", "The price is low i.e. cheap."},  // nor is the "i" of "i.e." the pronoun
        // a lone "i" among spelled letters is a letter
        {"the word is d a i l y", "The word is d a i l y."},
        {"w i f i password", "W i f i password."},
        {"spell it d a i l y, i think", "Spell it d a i l y, I think."},
        {"the code is x i v", "The code is x i v."},
        {"the letters are i i j", "The letters are i i j."},
        {"my name is k i m and i live here", "My name is k i m and I live here."},
        {"we use a i for that", "We use a i for that."},  // "AI" spelled
        // symbol words said twice are two symbols
        {"type dash dash help", "Type dash dash help."},
        {"std colon colon vector", "Std colon colon vector."},
        {"press star star", "Press star star."},
        {"the path is slash slash server", "The path is slash slash server."},
    };
    for (const auto& c : cases) EXPECT_EQ(structured_rules(c.input), c.expected) << "input: \"" << c.input << "\"";
}

TEST(StructuredRules, PunctuationTrims) {
    EXPECT_EQ(trim_trailing_punctuation("done?! ,\t"), "done");
    EXPECT_EQ(trim_trailing_punctuation("(done)."), "(done)");
    EXPECT_EQ(trim_leading_punctuation(", . next"), "next");
    EXPECT_EQ(trim_leading_punctuation(" ;:"), "");
    EXPECT_EQ(trim_trailing_punctuation(""), "");
}

}  // namespace
}  // namespace q::formatting
