#include "platform/linux/page_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q::platform {
namespace {

using namespace std::string_literals;

// A script context of the engine's own, as the program's side of the bridge has one; no page or display.
struct PageTextTest : ::testing::Test {
    JSCContext* context = jsc_context_new();
    ~PageTextTest() override { g_object_unref(context); }

    // What `read` makes of the value the script evaluates to.
    template <typename Read>
    std::optional<std::string> read_value(const std::string& script, Read read) {
        JSCValue* value = jsc_context_evaluate(context, script.c_str(), -1);
        std::optional<std::string> text = read(value);
        g_object_unref(value);
        return text;
    }
    std::optional<std::string> string_of(const std::string& script) { return read_value(script, page_string); }
};

struct Case {
    const char* script;
    std::optional<std::string> text;
};

const std::vector<Case> kStrings = {
    {"'plain'", "plain"},
    {"''", ""},
    {"'a\\u0000b'", "a\0b"s},
    {"'caf\\u00e9'", "café"},                                    // one byte a character in the engine
    {"'\\u4e00 \\ud83d\\ude00'", "\xE4\xB8\x80 \xF0\x9F\x98\x80"},  // two, and a pair of them
    {"JSON.stringify({ text: 'say \"hi\"\\n\\u0000', n: -0.5 })", R"({"text":"say \"hi\"\n\u0000","n":-0.5})"},
    {"'b'.repeat(1 << 20)", std::string(1 << 20, 'b')},
    // A lone surrogate anywhere: no text at all, never the part before it.
    {"'\\ud800'", std::nullopt},
    {"'x\\udc00'", std::nullopt},
    {"'a\\ud83d' + 'b'", std::nullopt},
    {"'\\u4e00'.repeat(1 << 20) + '\\udfff'", std::nullopt},
    {"'\\ude00\\ud83d'", std::nullopt},  // both halves, in the wrong order
    {"5", std::nullopt},
    {"({ toString() { return 'x'; } })", std::nullopt},
};

TEST_F(PageTextTest, AStringIsReadWholeOrNotAtAll) {
    for (const Case& c : kStrings) EXPECT_EQ(string_of(c.script), c.text) << c.script;
}

// An engine that cannot tell a well-formed string itself still has every string read as exactly.
TEST_F(PageTextTest, AnEngineWithoutItsOwnCheckReadsTheSame) {
    ASSERT_EQ(string_of("delete String.prototype.isWellFormed; typeof ''.isWellFormed"), "undefined");
    for (const Case& c : kStrings) EXPECT_EQ(string_of(c.script), c.text) << c.script;
}

TEST_F(PageTextTest, APrefixIsReadOnlyAsFarAsAskedWithEveryCharacterWhole) {
    const auto prefix = [&](const std::string& script, std::size_t chars) {
        return read_value(script, [chars](JSCValue* v) { return page_string_prefix(v, chars); });
    };
    EXPECT_EQ(prefix("'get_setup_state'", 1024), "get_setup_state");
    EXPECT_EQ(prefix("'x'.repeat(50 * 1024 * 1024)", 1024), std::string(1025, 'x'));
    std::string faces;
    for (int i = 0; i < 1025; ++i) faces += "\xF0\x9F\x98\x80";
    EXPECT_EQ(prefix("'\\ud83d\\ude00'.repeat(5000)", 1024), faces);
    EXPECT_EQ(prefix("'a\\u0000b'", 1024), "a\0b"s);
    EXPECT_EQ(prefix("'x'.repeat(10) + '\\ud800' + 'x'.repeat(20000)", 1024), std::nullopt);
    // A lone surrogate past the part read is never seen.
    EXPECT_EQ(prefix("'x'.repeat(20000) + '\\ud800'", 1024), std::string(1025, 'x'));
}

}  // namespace
}  // namespace q::platform
