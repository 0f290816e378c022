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
        ++per_plugin[std::string(name.substr(7, bar - 7))];
    }
    const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},     {"image", 5}, {"menu", 22},
                                                 {"opener", 2}, {"path", 8},     {"resources", 1},
                                                 {"tray", 12}, {"updater", 4},   {"webview", 4},
                                                 {"window", 28}};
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

}  // namespace
}  // namespace q::app
