#pragma once
// Web addresses a voice command may open: a site's home page, a search on a known site, and the web search.
// Every address is built here from fixed hosts and the encoded words of the command.
#include <string>
#include <string_view>

namespace q::voice {

// Trimmed of Unicode white space, A to Z lowered, nothing else changed.
std::string normalise_name(std::string_view name);

// Trimmed, then byte by byte: letters, digits and "-._~" kept, space as "+", every other byte as %XX.
std::string encode_query(std::string_view text);

// The web search for the text, encoded here.
std::string web_search_url(std::string_view text);

// The home page of a known site, else the web search for the normalised name.
std::string site_home_url(std::string_view site);

// A search on a known site, else the web search restricted to "<name without spaces>.com". The query is
// encoded here.
std::string site_search_url(std::string_view site, std::string_view query);

// What follows the first "://" up to the first "/", "?" or "#".
std::string address_host(std::string_view address);

// Only http and https addresses are handed to the URL opener.
bool is_web_address(std::string_view address);

}  // namespace q::voice
