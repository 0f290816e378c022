/*
 * Checks the pure helpers of the download code: digest text, checksum format, url joining, status
 * text and event payload. Expected values are written out literally, and no test opens a
 * connection or touches the models folder. Most tests loop over a table of cases and compare each
 * with its expected result.
 */
#include "models/downloads.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace q::models {
namespace {

TEST(HexDigest, WritesEveryByteAsTwoLowerCaseDigitsHighNibbleFirst) {
    std::array<unsigned char, 32> d{};
    // Runs 0x01, 0x09, 0x11 and so on up to 0xf9 (31 * 8 + 1 = 249), so each value fits in a byte
    // and swapped nibbles would show.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 8 + 1);
    // Replaces 0xf9, so that the top digit is tested in both halves of a byte.
    d[31] = 0xff;
    EXPECT_EQ(hex_digest(d), "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1ff");
}

TEST(HexDigest, MatchesTheKnownDigestOfAbc) {
    // sodium_init returns 1 when the library was already set up and -1 on failure, so 0 or more
    // accepts a repeated call.
    ASSERT_GE(sodium_init(), 0);
    std::array<unsigned char, 32> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(hex_digest(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DownloadableChecksum, AcceptsSixtyFourHexDigitsOfEitherCaseOnly) {
    const std::string good = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::string sha;
        bool ok;
    };
    // The near misses differ from the valid value in one respect: one digit short, one too many,
    // or a last character that is no hex digit.
    const Case cases[] = {
        {good, true},
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {good.substr(0, 63), false},
        {good + "0", false},
        {good.substr(0, 63) + "g", false},
        {good.substr(0, 63) + " ", false},
        {"", false},
        {"TODO", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_downloadable_checksum(c.sha), c.ok) << c.sha;
}

TEST(DownloadUrl, JoinsTheBaseAndTheEntryPathWithOneSlash) {
    struct Case {
        std::string base, url, expected;
    };
    // A url that is not accepted as loopback is not an error: it is appended to the base, which is
    // why whole addresses show up inside some expected results.
    const Case cases[] = {
        {"https://host.example/bucket", "a/b.bin", "https://host.example/bucket/a/b.bin"},
        {"https://host.example/bucket///", "a/b.bin", "https://host.example/bucket/a/b.bin"},
        // The entry path is taken as it stands: no encoding, no clean-up.
        {"https://host.example", "/a b%20.bin", "https://host.example//a b%20.bin"},
        // A local catalog may point at a loopback server over plain http; nothing else leaves the base.
        {"https://host.example", "http://127.0.0.1:8000/f", "http://127.0.0.1:8000/f"},
        {"https://host.example", "http://localhost/f", "http://localhost/f"},
        {"https://host.example", "http://[::1]:9/f", "http://[::1]:9/f"},
        {"https://host.example", "http://127.0.0.1.evil.example/f", "https://host.example/http://127.0.0.1.evil.example/f"},
        {"https://host.example", "http://example.org/f", "https://host.example/http://example.org/f"},
        {"https://host.example", "https://example.org/f", "https://host.example/https://example.org/f"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_url(c.base, c.url), c.expected) << c.url;
}

TEST(StatusText, GivesTheCodeAndItsStandardReason) {
    struct Case {
        long status;
        const char* text;
    };
    // The last two codes have no standard reason phrase and check the fallback text, including 0.
    const Case cases[] = {
        {404, "404 Not Found"},
        {416, "416 Range Not Satisfiable"},
        {500, "500 Internal Server Error"},
        {302, "302 Found"},
        {429, "429 Too Many Requests"},
        {599, "599 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST(ModelDownloadPayload, HasItsKeysInOrderWithNullMessageOutsideErrors) {
    EXPECT_EQ(json::write_compact(model_download_payload("m", "downloading", 5, 10, std::nullopt)),
              R"({"id":"m","phase":"downloading","received":5,"total":10,"message":null})");
    // This total is the largest 64-bit unsigned value. It has to come out digit for digit, which a
    // detour through a double or a signed integer would break.
    EXPECT_EQ(json::write_compact(model_download_payload("m", "error", 0, 18446744073709551615ull, "boom")),
              R"({"id":"m","phase":"error","received":0,"total":18446744073709551615,"message":"boom"})");
}

}  // namespace
}  // namespace q::models
