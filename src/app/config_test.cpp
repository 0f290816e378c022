/*
 * Checks the built-in configuration and the context made from it, partly against a small packed
 * front end that is linked into the test. The cases cover version parsing, the start-up failure
 * for a missing page, the content security policy with its hashes, the update key's encoding and
 * the two windows. Several expectations pin exact values, so a deliberate change to the
 * configuration has to be made here too.
 */
#include "app/config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace q::app::fixture {
// Declared by hand, so namespace, name and return type must match the linked definition.
EmbeddedAssets fixture_assets();
}

namespace q::app {
namespace {

TEST(SemVer, ParsesPlainVersionsAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
        SemVer expected;
    };
    // The refused texts each break at another place: too few parts, too many, a letter, a sign, a
    // trailing space, nothing at all and an empty middle part.
    const std::vector<Case> cases = {
        {"0.1.16", true, {0, 1, 16}}, {"10.20.30", true, {10, 20, 30}}, {"0.1", false, {}},
        {"0.1.16.2", false, {}},      {"0.1.x", false, {}},             {"-1.0.0", false, {}},
        {"0.1.16 ", false, {}},       {"", false, {}},                  {"1..2", false, {}},
    };
    for (const Case& c : cases) {
        auto v = parse_semver(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok && v) {
            EXPECT_EQ(*v, c.expected) << c.text;
        }
    }
}

TEST(AppContext, CarriesIdentityIconAndTheEmbeddedPage) {
    auto ctx = build_app_context(fixture::fixture_assets());
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->package.version, (SemVer{0, 1, 16}));
    EXPECT_EQ(ctx->config.identifier, "com.quillomat.app");
    ASSERT_TRUE(ctx->default_icon);
    EXPECT_EQ(ctx->default_icon->width, 32u);
    EXPECT_EQ(ctx->default_icon->height, 32u);
    // 32 rows of 32 pixels with 4 bytes each.
    EXPECT_EQ(ctx->default_icon->rgba.size(), 4096u);
    EXPECT_NE(find_asset(ctx->assets, "/index.html"), nullptr);
    // A release build never carries the development address.
#ifndef QUILLOMAT_DEV_URL
    EXPECT_FALSE(ctx->config.dev_url);
#endif
}

TEST(AppContext, RefusesAFrontEndWithoutItsPage) {
    static const unsigned char bytes[] = {0};
    // The fields are path, data, packed size and unpacked size. The only file is a script, so the
    // lookup of "/index.html" must fail.
    static const EmbeddedFile files[] = {{"/assets/app.js", bytes, 1, 0}};
    EmbeddedAssets assets{files, {}, {}};
    EXPECT_FALSE(build_app_context(assets));
}

TEST(AppConfig, PolicyIsTheDocumentedStringAndGetsTheScriptHashes) {
    AppConfig config = app_config();
    // Pins the length of the policy text; an edit to the policy needs a new number here.
    EXPECT_EQ(config.csp.size(), 290u);
    AssetTable table = index_assets(fixture::fixture_assets());
    ASSERT_FALSE(table.source.script_hashes.empty());
    std::string csp = page_csp(config, table, "/index.html");
    std::string hash(table.source.script_hashes.front());
    // The semicolon right after the hash also proves that no second hash was added for this page.
    EXPECT_NE(csp.find("script-src 'self' " + hash + ";"), std::string::npos) << csp;
    // Everything else stays as configured.
    std::string without = csp;
    // One more than the hash length, to take out the space that page_csp put before it.
    without.erase(without.find(" " + hash), hash.size() + 1);
    EXPECT_EQ(without, config.csp);
}

TEST(AppConfig, UpdaterTakesOneHttpsManifestAndAMinisignKey) {
    AppConfig config = app_config();
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config.updater.endpoints[0].ends_with("/latest.json"));
    // 152 base64 characters decode to at most 114 bytes, so a buffer of the encoded length is
    // large enough.
    ASSERT_EQ(config.updater.pubkey.size(), 152u);
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    std::string file(config.updater.pubkey.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(),
                                config.updater.pubkey.data(), config.updater.pubkey.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    file.resize(len);
    ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
    std::size_t nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string key_line = file.substr(nl + 1);
    ASSERT_TRUE(key_line.ends_with("\n"));
    // The decoder is given no characters to ignore, so the newline has to go before the second
    // decoding.
    key_line.pop_back();
    unsigned char key[64];
    ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // 2 + 8 + 32 bytes.
    EXPECT_EQ(len, 42u);  // "Ed", key id, Ed25519 public key
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
}

TEST(AppConfig, WindowsAreOverlayAndHiddenManager) {
    AppConfig config = app_config();
    const WindowConfig* main = find_window(config, "main");
    const WindowConfig* manager = find_window(config, "manager");
    // Stops the test on a null pointer, as the lines below read through both.
    ASSERT_TRUE(main && manager);
    EXPECT_EQ(find_window(config, "Main"), nullptr);
    EXPECT_TRUE(main->visible && main->transparent && main->always_on_top && main->skip_taskbar);
    EXPECT_FALSE(main->decorations || main->resizable || main->focus || main->shadow);
    EXPECT_FALSE(manager->visible);
    EXPECT_TRUE(manager->center && manager->resizable && manager->decorations);
    // An unset minimum becomes 0 and so fails the comparison.
    EXPECT_EQ(manager->min_width.value_or(0), 720);
    EXPECT_EQ(manager->min_height.value_or(0), 520);
}

}  // namespace
}  // namespace q::app
