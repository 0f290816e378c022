// Addresses built from spoken site names and queries.
#include "voice/sites.h"

#include <gtest/gtest.h>

#include <vector>

namespace q::voice {
namespace {

// One input and the exact text expected for it, shared by the tests that map a string to a string.
struct Pair {
    std::string in;
    std::string out;
};

// Covers multi-byte text and white space. "é" is the two bytes C3 A9, so it yields two escapes. A
// no-break space and an em space are trimmed at the ends, while an inner tab survives as %09 and
// two inner spaces give two plus signs.
TEST(EncodeQuery, KeepsUnreservedBytesAndEscapesTheRest) {
    const std::vector<Pair> cases = {
        {"rock & roll café", "rock+%26+roll+caf%C3%A9"},
        {"  lofi beats \n", "lofi+beats"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"a/b?c#d=e+f%", "a%2Fb%3Fc%23d%3De%2Bf%25"},
        {"two  spaces\tand tab", "two++spaces%09and+tab"},
        {"\xC2\xA0nbsp trimmed\xE2\x80\x83", "nbsp+trimmed"},
        {"", ""},
    };
    for (const Pair& c : cases) EXPECT_EQ(encode_query(c.in), c.out) << c.in;
}

// "Best Buy" and "google maps" have search templates but no home path, so they land in the web
// search like unknown names. In "Café Ω" only the C is lowered, because lowering touches ASCII
// letters alone.
TEST(SiteHomeUrl, KnownHomesAndWebSearchForTheRest) {
    const std::vector<Pair> cases = {
        {"youtube", "https://www.youtube.com"},
        {" YouTube ", "https://www.youtube.com"},
        {"MAPS", "https://www.google.com/maps"},
        {"gmail", "https://mail.google.com"},
        {"Twitter", "https://x.com"},
        {"wikipedia", "https://en.wikipedia.org"},
        {"Best Buy", "https://www.google.com/search?q=best+buy"},
        {"bestbuy", "https://www.google.com/search?q=bestbuy"},
        {"google maps", "https://www.google.com/search?q=google+maps"},
        {"", "https://www.google.com/search?q="},
        {"Café Ω", "https://www.google.com/search?q=caf%C3%A9+%CE%A9"},
    };
    for (const Pair& c : cases) EXPECT_EQ(site_home_url(c.in), c.out) << c.in;
}

// A blank query on a known site still gives that site's search address, with nothing after the
// "=". An empty site name is not special either and yields "site%3A.com". The "&" in "a&b" is
// escaped, so it cannot start a new parameter.
TEST(SiteSearchUrl, KnownTemplatesAndSiteRestrictedWebSearch) {
    struct Case {
        std::string site, query, url;
    };
    const std::vector<Case> cases = {
        {" YouTube", "lofi beats", "https://www.youtube.com/results?search_query=lofi+beats"},
        {"reddit", "   ", "https://www.reddit.com/search/?q="},
        {"Google Maps", "coffee near me", "https://www.google.com/maps/search/coffee+near+me"},
        {"gmail", "invoice", "https://mail.google.com/mail/u/0/#search/invoice"},
        {"best buy", "usb c", "https://www.bestbuy.com/site/searchpage.jsp?st=usb+c"},
        {"ebay", "hiking boots", "https://www.ebay.com/sch/i.html?_nkw=hiking+boots"},
        {"x", "news", "https://x.com/search?q=news"},
        {"home depot", "drill bits", "https://www.google.com/search?q=site%3Ahomedepot.com+drill+bits"},
        {"", "socks", "https://www.google.com/search?q=site%3A.com+socks"},
        {"a&b", "q", "https://www.google.com/search?q=site%3Aa%26b.com+q"},
    };
    for (const Case& c : cases) EXPECT_EQ(site_search_url(c.site, c.query), c.url) << c.site << "/" << c.query;
}

// A typed plus must become %2B, because a bare "+" already stands for a space.
TEST(WebSearchUrl, EncodesTheText) {
    EXPECT_EQ(web_search_url(" what is 2+2 "), "https://www.google.com/search?q=what+is+2%2B2");
    EXPECT_EQ(web_search_url(""), "https://www.google.com/search?q=");
}

TEST(AddressHost, CutsAfterSchemeBeforePathQueryOrFragment) {
    const std::vector<Pair> cases = {
        {"https://www.youtube.com/results?search_query=x", "www.youtube.com"},
        {"https://x.com?q=1", "x.com"},
        {"https://mail.google.com#search", "mail.google.com"},
        {"https://github.com", "github.com"},
        {"example.org/path", "example.org"},
        {"https:///path", ""},
    };
    for (const Pair& c : cases) EXPECT_EQ(address_host(c.in), c.out) << c.in;
}

TEST(IsWebAddress, OnlyHttpAndHttpsWithAHost) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://www.google.com/search?q=", true}, {"HTTP://example.org", true},
        {"file:///etc/passwd", false},              {"javascript://alert(1)", false},
        {"ftp://example.org", false},               {"https://", false},
        {"www.example.org", false},                 {"", false},
    };
    for (const auto& [address, ok] : cases) EXPECT_EQ(is_web_address(address), ok) << address;
}

}  // namespace
}  // namespace q::voice
