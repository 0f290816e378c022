/*
 * Checks the record readers and writers with tables of JSON text. For reading, arg parses a row's
 * text, the lambda passes the value to one reader, and check compares the outcome with either the
 * expected record or the exact failure message. For writing, records are turned into compact text
 * and compared character by character, or read back and compared with the original. The failure
 * rows also fix which of several faults in one argument is reported.
 */
#include "settings/records.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace q::settings {
namespace {

// The row texts must be valid JSON themselves. If one is not, the failure is recorded with its
// text and a default Value is returned, so the empty result is not dereferenced.
json::Value arg(std::string_view text) {
    auto v = json::parse_strict(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// The type of a row's second value decides what is expected: a record means the read must succeed,
// a string means it must fail with that message.
template <typename Record>
struct Case {
    std::string argument;
    std::variant<Record, std::string> expected;  // the record, or the failure message
};

// Callers name Record explicitly because it cannot be deduced from a braced list of rows; the
// reader's type is deduced.
template <typename Record, typename Read>
void check(const std::vector<Case<Record>>& cases, Read read) {
    for (const auto& c : cases) {
        auto got = read(arg(c.argument));
        // get_if gives null when the row holds a message, which selects the failure branch.
        if (const auto* record = std::get_if<Record>(&c.expected)) {
            // A row with the wrong outcome ends the whole table, since there is no record or error
            // to look at. A mere difference in content is recorded and the next row runs.
            ASSERT_TRUE(got) << c.argument << ": " << got.error();
            EXPECT_EQ(*got, *record) << c.argument;
        } else {
            ASSERT_FALSE(got) << c.argument;
            EXPECT_EQ(got.error(), std::get<std::string>(c.expected)) << c.argument;
        }
    }
}

// Absent and null are different things here: a missing enabled takes its default true, but an
// explicit null is refused. For quarantineReason null means no reason, while an empty string is
// kept as a reason.
TEST(CorrectionPairArgument, ObjectAndArrayForms) {
    // The two shortest forms must both give this record, which shows the defaults for the three
    // optional members.
    const CorrectionPair plain{"teh", "the", true, false, std::nullopt};
    // Values are checked as they are met and missing keys only afterwards, so {"to": 7} reports
    // the wrong type and not the missing `from`. In the same way the six-element array holding 1.5
    // reports that element before its excess length. Unknown keys are ignored, and because keys
    // are case-sensitive "From" counts as unknown. A one-element array is told about 5 elements
    // although two are enough.
    check<CorrectionPair>(
        {
            {R"({"from": "teh", "to": "the"})", plain},
            {R"(["teh", "the"])", plain},
            {R"(["teh", "the", false])", CorrectionPair{"teh", "the", false, false, std::nullopt}},
            {R"(["teh", "the", true, true, null])", CorrectionPair{"teh", "the", true, true, std::nullopt}},
            {R"(["teh", "the", true, true])", CorrectionPair{"teh", "the", true, true, std::nullopt}},
            {R"(["teh", "the", false, false, "why"])", CorrectionPair{"teh", "the", false, false, "why"}},
            {R"({"to": "b", "from": "a", "quarantineReason": ""})", CorrectionPair{"a", "b", true, false, ""}},
            {R"({"from": "a", "to": "b", "quarantineReason": null})", CorrectionPair{"a", "b", true, false, {}}},
            {R"({"from": "", "to": "", "extra": [1, {"x": 2}]})", CorrectionPair{"", "", true, false, {}}},
            {R"({"from": "a", "to": "b", "enabled": null})", "invalid type: null, expected a boolean"},
            {R"({"from": "a", "to": "b", "riskOverride": "yes"})", "invalid type: string \"yes\", expected a boolean"},
            {R"({"from": "a", "to": "b", "quarantineReason": 5})", "invalid type: integer `5`, expected a string"},
            {R"({})", "missing field `from`"},
            {R"({"from": "a"})", "missing field `to`"},
            {R"({"From": "a", "to": "b"})", "missing field `from`"},
            {R"({"to": 7})", "invalid type: integer `7`, expected a string"},
            {R"(3)", "invalid type: integer `3`, expected struct CorrectionPair"},
            {R"("teh")", "invalid type: string \"teh\", expected struct CorrectionPair"},
            {R"(["teh"])", "invalid length 1, expected struct CorrectionPair with 5 elements"},
            {R"([])", "invalid length 0, expected struct CorrectionPair with 5 elements"},
            {R"(["a", "b", true, false, null, 1])", "invalid length 6, expected fewer elements in array"},
            {R"(["a", 1.5, true, false, null, 1])", "invalid type: floating point `1.5`, expected a string"},
            {R"([{"from": "a"}, "b"])", "invalid type: map, expected a string"},
        },
        [](const json::Value& v) { return read_correction_pair(v); });
}

// Reading does not tidy up: "  Outlook.EXE " keeps its spaces and capitals, and empty strings are
// accepted. Trimming, lower-casing and dropping empty rules belong to normalize_app_mode_rules.
TEST(AppRuleArgument, ObjectAndArrayForms) {
    // Both members are required, so exactly two elements fit: one gives the struct's length
    // message and three the message about fewer elements.
    check<AppRule>(
        {
            {R"({"exe": "code", "activity": "engineer"})", AppRule{"code", "engineer"}},
            {R"({"activity": "Email", "exe": "  Outlook.EXE "})", AppRule{"  Outlook.EXE ", "Email"}},
            {R"(["", ""])", AppRule{"", ""}},
            {R"(["a", "b", "c"])", "invalid length 3, expected fewer elements in array"},
            {R"(["a"])", "invalid length 1, expected struct AppRule with 2 elements"},
            {R"([])", "invalid length 0, expected struct AppRule with 2 elements"},
            {R"({"Exe": "code", "activity": "email"})", "missing field `exe`"},
            {R"({"exe": "code"})", "missing field `activity`"},
            {R"({"exe": true, "activity": "email"})", "invalid type: boolean `true`, expected a string"},
            {R"({"exe": -2, "activity": "email"})", "invalid type: integer `-2`, expected a string"},
            {R"(null)", "invalid type: null, expected struct AppRule"},
            {R"([["code"], "email"])", "invalid type: sequence, expected a string"},
        },
        [](const json::Value& v) { return read_app_rule(v); });
}

TEST(CustomAppAndPromotionEntry, ReadTheirForms) {
    // CustomApp follows the AppRule pattern, so a few rows are enough to tie its keys and struct
    // name to the messages.
    check<CustomApp>(
        {
            {R"({"name": "Notes", "command": "gedit"})", CustomApp{"Notes", "gedit"}},
            {R"(["Notes", "gedit"])", CustomApp{"Notes", "gedit"}},
            {R"(["Notes"])", "invalid length 1, expected struct CustomApp with 2 elements"},
            {R"({"name": "Notes"})", "missing field `command`"},
            {R"(true)", "invalid type: boolean `true`, expected struct CustomApp"},
        },
        [](const json::Value& v) { return read_custom_app(v); });
    // The kind is not checked against a list, so "whatever" is read like any other string. The
    // largest u32 and u64 values must arrive unchanged, and 4294967296, one above the u32 limit,
    // is refused. An integer out of range is an "invalid value", whereas 2.0 is an "invalid type"
    // even though it is whole.
    check<PromotionEntry>(
        {
            {R"({"kind": "correction", "from": "a", "to": "b", "fixes": 3, "at": 1700000000000, "reverted": false})",
             PromotionEntry{"correction", "a", "b", 3, 1700000000000, false}},
            {R"(["whatever", "t", "t", 4294967295, 18446744073709551615, true])",
             PromotionEntry{"whatever", "t", "t", 4294967295u, 18446744073709551615u, true}},
            {R"(["biasing", "t", "t", 1, 2])", "invalid length 5, expected struct PromotionEntry with 6 elements"},
            {R"({"kind": "correction", "from": "a", "to": "b", "fixes": 3, "reverted": false})", "missing field `at`"},
            {R"(["k", "a", "b", 4294967296, 1, false])", "invalid value: integer `4294967296`, expected u32"},
            {R"(["k", "a", "b", -1, 1, false])", "invalid value: integer `-1`, expected u32"},
            {R"(["k", "a", "b", 1, 2.0, false])", "invalid type: floating point `2.0`, expected u64"},
            {R"(["k", "a", "b", 1, "2", false])", "invalid type: string \"2\", expected u64"},
        },
        [](const json::Value& v) { return read_promotion_entry(v); });
}

TEST(RecordWriters, CompactFormHasEveryKeyInDeclarationOrder) {
    // This local Case hides the template of the same name inside this test; here a row pairs a
    // built value with its text.
    struct Case {
        json::Value value;
        std::string compact;
    };
    // The rows cover an absent and a present quarantineReason and the largest values of both
    // number members. An `at` of 18446744073709551615 would lose digits if it passed through a
    // double.
    const Case cases[] = {
        {to_value(AppRule{"code", "engineer"}), R"({"exe":"code","activity":"engineer"})"},
        {to_value(CustomApp{"Notes", "gedit --new-window"}), R"({"name":"Notes","command":"gedit --new-window"})"},
        {to_value(CorrectionPair{"teh", "the", true, false, std::nullopt}),
         R"({"from":"teh","to":"the","enabled":true,"riskOverride":false,"quarantineReason":null})"},
        {to_value(CorrectionPair{"a b", "c", false, true, "empty"}),
         R"({"from":"a b","to":"c","enabled":false,"riskOverride":true,"quarantineReason":"empty"})"},
        {to_value(PromotionEntry{"biasing", "Kubernetes", "Kubernetes", 4294967295u, 18446744073709551615u, true}),
         R"({"kind":"biasing","from":"Kubernetes","to":"Kubernetes","fixes":4294967295,"at":18446744073709551615,"reverted":true})"},
    };
    // Comparing text and not parsed values makes a changed key order fail as well.
    for (const Case& c : cases) EXPECT_EQ(json::write_compact(c.value), c.compact);
}

// Writes each record, parses the text strictly and reads it again, so escaping by the writer and
// unescaping by the parser have to cancel out.
TEST(RecordWriters, WrittenRecordsReadBackEqual) {
    // The strings hold what JSON must escape (quotes, a backslash, a tab, a newline and the
    // control byte 0x01) along with a two-byte UTF-8 letter.
    const CorrectionPair pair{"\"quoted\" \\ back\tslash", "caf\xC3\xA9 \x01", false, true, "why\n"};
    auto pair_back = read_correction_pair(arg(json::write_compact(to_value(pair))));
    // Stops before the dereference below when reading back has failed.
    ASSERT_TRUE(pair_back) << pair_back.error();
    EXPECT_EQ(*pair_back, pair);
    // The time exceeds 32 bits, so cutting it down anywhere on the way would show.
    const PromotionEntry entry{"correction", "x", "y", 7, 1700000000123, true};
    auto entry_back = read_promotion_entry(arg(json::write_compact(to_value(entry))));
    ASSERT_TRUE(entry_back) << entry_back.error();
    EXPECT_EQ(*entry_back, entry);
}

}  // namespace
}  // namespace q::settings
