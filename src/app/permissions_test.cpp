/*
 * Tests the permission table and the opener's address rules through their public functions. The
 * table is counted per plug-in and then probed with calls that differ in command, window or
 * origin. Addresses are tested twice: once against the scope patterns alone, and once through the
 * full check, where the expected reason for each refusal is compared as well.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace q::app {
namespace {

TEST(Permissions, GrantsTheDefaultSetsOfTheCorePluginsOpenerAndUpdater) {
    std::map<std::string, int> per_plugin;
    for (std::string_view name : granted_plugin_commands()) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        auto bar = name.find('|');
        ASSERT_NE(bar, std::string_view::npos) << name;
        // "plugin:" is 7 characters long, so in "plugin:event|listen" the bar is at 12 and the 5
        // characters between them are "event".
        ++per_plugin[std::string(name.substr(7, bar - 7))];
    }
    const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},     {"image", 5}, {"menu", 22},
                                                 {"opener", 2}, {"path", 8},     {"resources", 1},
                                                 {"tray", 12}, {"updater", 4},   {"webview", 4},
                                                 {"window", 28}};
    // Comparing whole maps also reports a plug-in that should not be there, not just a wrong
    // count.
    EXPECT_EQ(per_plugin, expected);
    EXPECT_EQ(granted_plugin_commands().size(), 98u);
}

TEST(Permissions, PluginCallsAreCheckedByNameWindowAndPage) {
    struct Case {
        std::string name;
        std::string window;
        bool local;
        bool allowed;
    };
    // The refused rows change one thing at a time: a command outside the table, a window with
    // another label or case, a remote page, and a name with different case or a trailing space.
    const std::vector<Case> cases = {
        {"plugin:window|title", "main", true, true},
        {"plugin:window|title", "manager", true, true},
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|unlisten", "manager", true, true},
        {"plugin:opener|reveal_item_in_dir", "manager", true, true},
        {"plugin:window|internal_toggle_maximize", "main", true, true},
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|hide", "manager", true, false},
        {"plugin:window|set_size", "main", true, false},
        {"plugin:opener|open_path", "main", true, false},
        {"plugin:opener|open_path", "manager", true, false},
        {"plugin:app|app_hide", "main", true, false},
        {"plugin:event|listen", "other", true, false},   // a window the capability does not name
        {"plugin:event|listen", "Main", true, false},    // labels match whole and exactly
        {"plugin:event|listen", "main", false, false},   // not one of our own pages
        {"plugin:Event|listen", "main", true, false},
        {"plugin:event|listen ", "main", true, false},
    };
    for (const Case& c : cases) {
        auto r = check_plugin_call(c.name, c.window, c.local);
        EXPECT_EQ(r.has_value(), c.allowed) << c.name << " from " << c.window << (c.local ? "" : " (remote)");
        if (!r) {
            // The page sees this text when its call is rejected, so it has to name the command.
            EXPECT_NE(r.error().find(c.name), std::string::npos) << r.error();
        }
    }
}

TEST(Permissions, OpenerScopeTakesWebMailAndPhoneAddressesOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/docs?a=1", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234567", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"ms-settings:privacy-microphone", false},
        {"javascript:alert(1)", false},
        {"quillomat://localhost/index.html", false},
        {"x-https://example.com", false},
        {"HTTPS://EXAMPLE.COM", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(opener_url_in_scope(url), ok) << url;
}

// The opener is handed the whole address it checked, so what it must not open is refused as a whole: a
// control character anywhere (a NUL once cut the address short after the check), a web address without a
// host, a mail address that asks the mail program to attach a local file, however it spells or encodes that.
TEST(Permissions, TheOpenerTakesOnlyAddressesItCanHandOnWhole) {
    struct Case {
        std::string url;
        std::string refusal;  // empty: opened
    };
    // The address with a NUL is built with an explicit length, as a plain literal would end at
    // that character. Among the mail rows, "%2561%2574tach" needs two rounds of decoding, and
    // "%3Fattach" hides the question mark itself, so fields may be split only after decoding. The
    // attachments@ row has the word outside any field name and must pass.
    const std::vector<Case> cases = {
        {"https://example.com/docs?a=1#top", ""},
        {"http://user:pw@example.com:8080/x", ""},
        {"https://[::1]:8443/", ""},
        {"mailto:help@example.com?subject=Hi&body=Line%0Aone", ""},
        {"mailto:attachments@example.com?subject=attached%20notes", ""},
        {"tel:+15551234567", ""},
        {std::string("https://example.com/ok\0.evil", 29), "it holds a control character"},
        {"https://example.com/\nSet-Cookie:x", "it holds a control character"},
        {"https://example.com/\r", "it holds a control character"},
        {"mailto:a@example.com\t", "it holds a control character"},
        {"https://example.com/\x7F", "it holds a control character"},
        {"https://example.com/\u0085", "it holds a control character"},
        {"http://", "it names no host"},
        {"https://", "it names no host"},
        {"http:///etc/passwd", "it names no host"},
        {"https://user@/x", "it names no host"},
        {"https://:443/x", "it names no host"},
        {"http://[]/", "it names no host"},
        {"http:// /x", "it names no host"},
        {"http://?q=1", "it names no host"},
        {"mailto:a@example.com?attach=/etc/passwd", "it asks to attach a file"},
        {"mailto:a@example.com?subject=x&Attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa", "it asks to attach a file"},
        {"mailto:a@example.com?ATTACH=/x", "it asks to attach a file"},
        {"mailto:a@example.com?%61ttach=/x", "it asks to attach a file"},
        {"mailto:a@example.com?%2561%2574tach=/x", "it asks to attach a file"},
        {"mailto:a@example.com%3Fattach=/x", "it asks to attach a file"},
        {"mailto:a@example.com?body=x;attach=/x", "it asks to attach a file"},
        {"mailto:a@example.com?x-attach=/x", "it asks to attach a file"},
        {"mailto:a@example.com?%20attach%20=/x", "it asks to attach a file"},
        {"file:///etc/passwd", "only mail, telephone and web addresses are opened"},
        {"ms-settings:privacy-microphone", "only mail, telephone and web addresses are opened"},
    };
    for (const Case& c : cases) {
        Status r = check_opener_url(c.url);
        if (c.refusal.empty()) {
            EXPECT_TRUE(r) << c.url << ": " << r.error();
            // An accepted address has no error text to compare.
            continue;
        }
        // Ends the test at an address that was wrongly accepted, because the lines below read the
        // error.
        ASSERT_FALSE(r) << c.url;
        EXPECT_TRUE(r.error().starts_with("Not allowed to open url \"")) << r.error();
        // The ": " in front ties the comparison to the whole reason, not just to its last words.
        EXPECT_TRUE(r.error().ends_with(": " + c.refusal)) << c.url << ": " << r.error();
    }
    // The refusal quotes only the start of the address.
    Status long_one = check_opener_url("https://" + std::string(100'000, 'a') + "/\n");
    ASSERT_FALSE(long_one);
    // The newline after 100,000 letters is still found, so the full address was checked although
    // the message stays short.
    EXPECT_LT(long_one.error().size(), 120u) << long_one.error();
}

}  // namespace
}  // namespace q::app
