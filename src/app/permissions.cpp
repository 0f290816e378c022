/*
 * Decides which built-in shell commands a page may call and which addresses the opener may be
 * given. Command calls go through check_plugin_call, which looks the name up in a table sorted at
 * compile time and also checks the window and the page's origin. Addresses go through
 * check_opener_url, which first matches the scope patterns and then applies stricter rules for
 * control characters, hosts and mail attachments. The state is constant, and the helpers work on
 * views or their own copies.
 */
#include "app/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "core/json.h"

namespace q::app {

namespace {

// These must equal the window labels set in config.cpp; the comparison is exact.
constexpr std::array<std::string_view, 2> kWindows{"main", "manager"};

// The default permission sets of the core plug-ins, the opener and the updater, resolved to commands.
constexpr std::array<std::string_view, 98> kGranted = [] {
    // The array size has to follow the list: one name too many does not compile, and a missing one
    // leaves an empty entry.
    std::array<std::string_view, 98> a{
        // app (8)
        "plugin:app|shell_version", "plugin:app|bundle_type", "plugin:app|identifier",
        "plugin:app|name", "plugin:app|register_listener", "plugin:app|remove_listener",
        "plugin:app|supports_multiple_windows", "plugin:app|version",
        // event (4)
        "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
        // image (5)
        "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
        "plugin:image|size",
        // menu (22)
        "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
        "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
        "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
        "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
        "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
        // opener (2)
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
        // path (8)
        "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
        "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
        // resources (1)
        "plugin:resources|close",
        // tray (12)
        "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
        "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
        "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
        "plugin:tray|set_tooltip", "plugin:tray|set_visible",
        // updater (4)
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
        "plugin:updater|install",
        // webview (4)
        "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
        "plugin:webview|webview_position", "plugin:webview|webview_size",
        // window (28)
        "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
        "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
        "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
        "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
        "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
        "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
        "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
        "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
        "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
        "plugin:window|title",
    };
    // check_plugin_call does a binary search, which needs sorted names. Sorting here lets the
    // source stay grouped by plug-in.
    std::sort(a.begin(), a.end());
    return a;
}();

// Comparing neighbours finds every duplicate only because the table is already sorted.
static_assert(std::adjacent_find(kGranted.begin(), kGranted.end()) == kGranted.end(), "duplicate grant");

constexpr std::array<std::string_view, 4> kOpenerScope{"mailto:*", "tel:*", "http://*", "https://*"};

// Whole-string match where '*' stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text) {
    // star remembers the last "*" seen and mark the end of the text it has taken so far. With
    // "tel:*" and "tel:+1" the first four characters match singly, then star is 4 and mark grows
    // from 4 to 6, which ends the text with the pattern used up.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last "*" takes one more character and matching resumes behind it.
            // Earlier stars need no second try, since the last one can take up whatever they
            // would.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte of a non-ASCII letter would be negative and pass for a
        // control character without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F, the C1 controls.
        if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            // In UTF-8 these are 0xC2 and a byte from 0x80 to 0x9F. The mask keeps the top three
            // bits: 0x85 gives 0x80 and is caught, 0xA0 (the no-break space) stays 0xA0 and
            // passes.
            return true;
        }
    }
    return false;
}

// The host of an http(s) address: what lies between "//" and the path, without user and port.
std::string_view web_host(std::string_view url) {
    // Needs an address that contains "//"; check_opener_url makes sure of it by testing the prefix
    // first.
    std::string_view authority = url.substr(url.find("//") + 2);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 host holds colons itself, so it must be taken before the port is cut.
    // "[::1]:8443" gives "::1" and "[]" gives an empty host.
    if (authority.starts_with('[')) return authority.substr(1, authority.find(']') - 1);
    // ":443" leaves nothing here, and a host of blanks becomes empty through the trimming that
    // follows.
    std::string_view host = authority.substr(0, authority.find(':'));
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
    return host;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int hi = 0, lo = 0;
        // Anything that is not "%" with two hex digits is copied as it stands, including a cut-off
        // escape at the end. Decoded characters are not looked at again, so "%2561" becomes "%61"
        // in one call.
        if (text[i] == '%' && i + 2 < text.size() && (hi = hex_digit(text[i + 1])) >= 0 &&
            (lo = hex_digit(text[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether a mail address asks for an attachment through any header field ("attach", "attachment",
// "X-Attach" ...), in any case and however often its text was percent-encoded: some mail programs honour
// such a field and attach a local file to the message.
bool asks_to_attach(std::string_view mail_address) {
    std::string text(mail_address);
    // Repeats until a round changes nothing, at most eight times. "%2561ttach" becomes "%61ttach",
    // then "attach", and the third round stops the loop.
    for (int round = 0; round < 8; ++round) {
        std::string decoded = percent_decoded(text);
        if (decoded == text) break;
        text = std::move(decoded);
    }
    // std::tolower is undefined for negative values other than EOF, hence the inner cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Header fields follow the first "?" and are separated by "&" (";" by some programs).
    std::size_t start = text.find('?');
    while (start != std::string::npos) {
        // The end of one field is the separator that starts the next; the last field runs to the
        // end of the text.
        const std::size_t end = text.find_first_of("?&;", start + 1);
        std::string_view field = std::string_view(text).substr(start + 1);
        if (end != std::string::npos) field = field.substr(0, end - start - 1);
        // Only the part before "=" counts, so a subject of "attached notes" is allowed. Searching
        // within the name also catches "x-attach" or a name padded with blanks.
        if (field.substr(0, field.find('=')).find("attach") != std::string_view::npos) return true;
        start = end;
    }
    return false;
}

}  // namespace

// The span refers to a constant that lives as long as the program, so callers may keep it.
std::span<const std::string_view> capability_windows() { return kWindows; }

std::span<const std::string_view> granted_plugin_commands() { return kGranted; }

// Looks at the prefix alone; whether the command is granted is left to check_plugin_call.
bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

Status check_plugin_call(std::string_view full_name, std::string_view window_label, bool local_page) {
    bool granted = std::binary_search(kGranted.begin(), kGranted.end(), full_name);
    bool window_ok = std::find(kWindows.begin(), kWindows.end(), window_label) != kWindows.end();
    // All three conditions must hold, and the failure text is the same whichever one did not.
    if (granted && window_ok && local_page) return {};
    return fail(std::string(full_name) + " not allowed for window \"" + std::string(window_label) + "\"");
}

bool opener_url_in_scope(std::string_view url) {
    return std::any_of(kOpenerScope.begin(), kOpenerScope.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, url); });
}

Status check_opener_url(std::string_view url) {
    auto refuse = [&](std::string_view why) {
        return fail("Not allowed to open url " + json::quoted_prefix(url) + ": " + std::string(why));
    };
    // The scope comes first, and its "*" matches any byte, so the later checks still have to look
    // inside the address. The first rule broken gives the reason.
    if (!opener_url_in_scope(url)) return refuse("only mail, telephone and web addresses are opened");
    // The whole address is checked and the whole address is handed on; a NUL would end it early.
    if (has_control_character(url)) return refuse("it holds a control character");
    // The prefix test keeps mail and telephone addresses, which name no host, away from web_host.
    if ((url.starts_with("http://") || url.starts_with("https://")) && web_host(url).empty()) {
        return refuse("it names no host");
    }
    if (url.starts_with("mailto:") && asks_to_attach(url)) return refuse("it asks to attach a file");
    return {};
}

}  // namespace q::app
