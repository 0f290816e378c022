/*
 * Spoken site names and queries become URLs here by way of one constant table. Both site builders
 * normalise the name and then look for an exact key, so an unknown name ends in a web search
 * instead of an error. Query text is percent-encoded before it joins a host or a template, which
 * turns a "&" or "#" in it into data rather than URL syntax. The address functions go the other
 * way and take a finished address apart to judge its scheme and host.
 */
#include "voice/sites.h"

#include <array>
#include <optional>

#include "core/text.h"

namespace q::voice {

namespace {

constexpr std::string_view kGoogle = "https://www.google.com";

struct Site {
    std::string_view key;
    std::string_view host;
    // An empty path is a known home at the bare host; nullopt sends the name to the web search
    // although its search template still works.
    std::optional<std::string_view> home_path;  // nothing: not in the home table
    std::string_view search_template;            // "{}" stands for the encoded query
};

constexpr std::array<Site, 15> kSites = {{
    {"youtube", "https://www.youtube.com", "", "/results?search_query={}"},
    {"amazon", "https://www.amazon.com", "", "/s?k={}"},
    {"google", kGoogle, "", "/search?q={}"},
    {"maps", kGoogle, "/maps", "/maps/search/{}"},
    {"google maps", kGoogle, std::nullopt, "/maps/search/{}"},
    {"gmail", "https://mail.google.com", "", "/mail/u/0/#search/{}"},
    {"wikipedia", "https://en.wikipedia.org", "", "/w/index.php?search={}"},
    {"ebay", "https://www.ebay.com", "", "/sch/i.html?_nkw={}"},
    {"github", "https://github.com", "", "/search?q={}"},
    {"reddit", "https://www.reddit.com", "", "/search/?q={}"},
    {"x", "https://x.com", "", "/search?q={}"},
    {"twitter", "https://x.com", "", "/search?q={}"},
    {"linkedin", "https://www.linkedin.com", "", "/search/results/all/?keywords={}"},
    {"bestbuy", "https://www.bestbuy.com", std::nullopt, "/site/searchpage.jsp?st={}"},
    {"best buy", "https://www.bestbuy.com", std::nullopt, "/site/searchpage.jsp?st={}"},
}};

// Keys match exactly, so callers pass a normalised name. The pointer leads into the constant table
// and stays valid; null means unknown.
const Site* find_site(std::string_view key) {
    for (const Site& s : kSites)
        if (s.key == key) return &s;
    return nullptr;
}

std::string replace_all(std::string_view pattern, std::string_view with) {
    std::string out;
    while (true) {
        const auto at = pattern.find("{}");
        // With no placeholder left, `at` is npos and substr takes the whole tail, so the tail is
        // added before returning. Inserted text is never scanned again.
        out += pattern.substr(0, at);
        if (at == std::string_view::npos) return out;
        out += with;
        pattern.remove_prefix(at + 2);
    }
}

}  // namespace

std::string normalise_name(std::string_view name) { return text::ascii_lower(text::trim(name)); }

std::string encode_query(std::string_view raw) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text::trim(raw)) {
        // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex.
        // Unsigned, it gives 12 and 3, hence "%C3".
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += ch;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string web_search_url(std::string_view text) {
    return std::string(kGoogle) + "/search?q=" + encode_query(text);
}

std::string site_home_url(std::string_view site) {
    const std::string key = normalise_name(site);
    const Site* s = find_site(key);
    if (s && s->home_path) return std::string(s->host) + std::string(*s->home_path);
    return web_search_url(key);
}

std::string site_search_url(std::string_view site, std::string_view query) {
    const std::string key = normalise_name(site);
    const std::string encoded = encode_query(query);
    if (const Site* s = find_site(key)) return std::string(s->host) + replace_all(s->search_template, encoded);
    // "home depot" becomes "homedepot", giving "site%3Ahomedepot.com+drill+bits" for "drill bits".
    std::string name;
    for (const char c : key)
        if (c != ' ') name += c;
    return std::string(kGoogle) + "/search?q=site%3A" + encode_query(name) + ".com+" + encoded;
}

std::string address_host(std::string_view address) {
    const auto scheme = address.find("://");
    if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    // Without any delimiter the search gives npos and the rest is the host. A port stays in the
    // result.
    return std::string(address.substr(0, address.find_first_of("/?#")));
}

bool is_web_address(std::string_view address) {
    const auto colon = address.find("://");
    if (colon == std::string_view::npos) return false;
    const std::string scheme = text::ascii_lower(address.substr(0, colon));
    return (scheme == "http" || scheme == "https") && !address_host(address).empty();
}

}  // namespace q::voice
