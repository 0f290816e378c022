/*
 * Checks the asset table against two kinds of data: the fixture record, compared with the test
 * page folder on disk, and small tables built by hand for cases the folder does not offer. The
 * fixture tests read the source files at run time, so folder and record must be in step or they
 * fail. Together they cover lookup, decompression, script hashes, path fallbacks and content
 * types.
 */
#include "app/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace q::app::fixture {
EmbeddedAssets fixture_assets();
}

namespace q::app {
namespace {

const std::filesystem::path kDir = std::filesystem::path(QUILLOMAT_SOURCE_DIR) / "tests/testpage";

// A file that cannot be opened reads as an empty string, so the failure shows up only in the
// caller's comparison.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryFileOfTheFolderIsCarriedAndDecompressesToItsBytes) {
    AssetTable table = index_assets(fixture::fixture_assets());
    std::size_t on_disk = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(kDir)) {
        if (!e.is_regular_file()) continue;
        ++on_disk;
        // generic_string gives forward slashes, so the key has the table's form, such as
        // "/assets/app.js".
        std::string key = "/" + std::filesystem::relative(e.path(), kDir).generic_string();
        const EmbeddedFile* f = find_asset(table, key);
        ASSERT_NE(f, nullptr) << key;
        auto bytes = decompress(*f);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, read(e.path())) << key;
    }
    // The loop proves that each file on disk is embedded; equal counts then rule out extra entries
    // in the record.
    EXPECT_EQ(table.source.files.size(), on_disk);
}

TEST(EmbeddedAssets, ScriptHashIsTheSha256OfTheScript) {
    // sodium_init returns 1 when the library was already initialised, so only a negative value is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    AssetTable table = index_assets(fixture::fixture_assets());
    std::string script = read(kDir / "assets/app.js");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    // A 32-byte digest takes 44 base64 characters plus the terminating NUL, which fits in 64.
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    ASSERT_EQ(table.source.script_hashes.size(), 1u);
    EXPECT_EQ(table.source.script_hashes[0], "'sha256-" + std::string(b64) + "'");
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(table.source.script_hashes[0].size(), 53u);
    // The page has no inline script, so its list is empty.
    ASSERT_EQ(table.source.page_script_hashes.size(), 1u);
    EXPECT_EQ(table.source.page_script_hashes[0].page, "/index.html");
    EXPECT_TRUE(table.source.page_script_hashes[0].hashes.empty());
}

// The last two rows go through all the retries: "/assets" misses as itself, as "/assets.html" and
// as "/assets/index.html" before the root page answers.
TEST(EmbeddedAssets, RequestPathsResolveWithTheFallbacks) {
    AssetTable table = index_assets(fixture::fixture_assets());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"index", "/index.html"},  // retried with ".html"
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/app.js/", "/assets/app.js"},  // a trailing "/" is dropped
        {"//assets/app.js", "/assets/app.js"},
        {"/assets/APP.js", "/index.html"},  // case matters: a miss gives the page
        {"/assets", "/index.html"},
        {"/missing/file.png", "/index.html"},
    };
    for (const auto& [request, expected] : cases) {
        const EmbeddedFile* f = resolve_asset(table, request);
        ASSERT_NE(f, nullptr) << request;
        EXPECT_EQ(f->path, expected) << request;
    }
}

TEST(EmbeddedAssets, ADirectoryIndexIsFoundBeforeThePageFallback) {
    // These entries are only looked up, never decompressed, so one dummy byte serves as data for
    // all three. The array has to outlive the table, which points into it.
    static const unsigned char none[] = {0};
    static const EmbeddedFile files[] = {{"/index.html", none, 1, 0}, {"/docs/index.html", none, 1, 0},
                                         {"/about.html", none, 1, 0}};
    AssetTable table = index_assets({files, {}, {}});
    // "/docs" and "/docs.html" both miss, so the third try finds the directory's page before the
    // root page is considered.
    EXPECT_EQ(resolve_asset(table, "/docs")->path, "/docs/index.html");
    EXPECT_EQ(resolve_asset(table, "/docs/")->path, "/docs/index.html");
    EXPECT_EQ(resolve_asset(table, "/about")->path, "/about.html");
}

TEST(EmbeddedAssets, ADamagedStreamIsAnErrorNotGarbage) {
    static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    // Five bytes that claim to inflate to 100.
    EmbeddedFile truncated{"/x.js", junk, sizeof junk, 100};
    EXPECT_FALSE(decompress(truncated));
    AssetTable table = index_assets(fixture::fixture_assets());
    const EmbeddedFile* page = find_asset(table, "/index.html");
    ASSERT_NE(page, nullptr);
    // Changing a copy leaves the fixture's record intact. The stream itself is good and decodes
    // fully, but one byte short of the claimed size, so this reaches the size comparison in
    // decompress rather than a decoder error.
    EmbeddedFile wrong_size = *page;
    wrong_size.size += 1;
    EXPECT_FALSE(decompress(wrong_size));
}

// The last two rows fall to the default type: one has its only dot in a directory name, the other
// an upper-case extension.
TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-DhZBN0XX.js", "text/javascript; charset=utf-8"},
        {"/assets/index-ZXW2VkEF.css", "text/css; charset=utf-8"},
        {"/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", "font/woff2"},
        {"/logo.svg", "image/svg+xml"},
        {"/assets.d/noext", "application/octet-stream"},
        {"/weird.JS", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}

}  // namespace
}  // namespace q::app
