/*
 * Builds the program's fixed settings and joins them with the packed front end into one
 * AppContext. build_app_context does the joining: it takes the result of app_config, parses the
 * version, indexes the assets and draws the icon, and gives up with a message at the first thing
 * that is wrong. find_window and page_csp only read a config that is already filled in.
 */
#include "app/config.h"

#include <charconv>
#include <cmath>

namespace q::app {

namespace {

// page_csp looks for the exact text "script-src 'self'" in here to add script hashes, so that
// directive must keep this spelling.
constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
    "object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'none'";

WindowConfig overlay_window() {
    WindowConfig w;
    // The permission list in permissions.cpp names windows by this same label, so the two must
    // change together.
    w.label = "main";
    w.title = "Quillomat";
    w.page = "index.html";
    w.width = 900;
    w.height = 176;
    w.center = false;
    w.resizable = false;
    w.focus = false;
    w.visible = true;
    w.decorations = false;
    w.transparent = true;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    return w;
}

WindowConfig manager_window() {
    WindowConfig w;
    w.label = "manager";
    w.title = "Quillomat";
    w.page = "index.html";
    w.width = 920;
    w.height = 640;
    w.min_width = 720;
    w.min_height = 520;
    w.center = true;
    w.resizable = true;
    w.focus = true;
    w.visible = false;
    w.decorations = true;
    w.transparent = false;
    w.always_on_top = false;
    w.skip_taskbar = false;
    w.shadow = true;
    return w;
}

}  // namespace

// Reads number, dot, number, dot, number from left to right and fails at the first character that
// does not fit.
Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // Catches a missing part: in "1..2" the second part would start on a dot.
        if (p == end || *p < '0' || *p > '9') return fail("invalid version: " + std::string(text));
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // A part too large for 64 bits ends here as an error instead of wrapping round.
        if (ec != std::errc{}) return fail("invalid version: " + std::string(text));
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return fail("invalid version: " + std::string(text));
            ++p;
        }
    }
    if (p != end) return fail("invalid version: " + std::string(text));
    return v;
}

AppConfig app_config() {
    AppConfig c;
    c.product_name = "Quillomat";
    c.version = "0.1.16";
    c.identifier = "com.quillomat.app";
#ifdef QUILLOMAT_DEV_URL
    c.dev_url = QUILLOMAT_DEV_URL;
#endif
    c.frontend_dist = "../dist";
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    c.csp = std::string(kCsp);
    c.windows = {overlay_window(), manager_window()};
    c.updater.endpoints = {QUILLOMAT_UPDATE_ENDPOINT};
    c.updater.pubkey = QUILLOMAT_UPDATE_PUBKEY;
    return c;
}

// The pointer refers into config.windows, so it lasts only while that vector lives unchanged.
// Labels match in exact case; no match gives null.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
    for (const WindowConfig& w : config.windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

// Hashes of script files go to every page, those of inline scripts only to the page that holds
// them. The page is compared with the packed path, so it needs the leading slash, as in
// "/index.html".
std::string page_csp(const AppConfig& config, const AssetTable& assets, std::string_view page) {
    std::string extra;
    auto add = [&](std::string_view h) {
        if (h.empty()) return;
        extra += ' ';
        extra += h;
    };
    for (std::string_view h : assets.source.script_hashes) add(h);
    for (const PageScriptHashes& p : assets.source.page_script_hashes) {
        if (p.page != page) continue;
        for (std::string_view h : p.hashes) add(h);
    }
    std::string csp = config.csp;
    constexpr std::string_view directive = "script-src 'self'";
    std::size_t at = csp.find(directive);
    // Each hash brings its own leading space, so the text can go straight after 'self' and before
    // the semicolon.
    if (at != std::string::npos && !extra.empty()) csp.insert(at + directive.size(), extra);
    return csp;
}

Icon default_icon() {
    // A rounded violet tile with a white quill stroke; drawn here so the program needs no image file.
    Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* px = &icon.rgba[(y * 32 + x) * 4];
            // The distance beyond a central square, which rounds the corners with radius 5.5
            // (30.25 is its square). At x = 0, y = 15 the sum is exactly 30.25 and inside; at 0, 0
            // it is 60.5, so that pixel stays transparent.
            double dx = std::max(0.0, std::abs(x - 15.5) - 10.0);
            double dy = std::max(0.0, std::abs(y - 15.5) - 10.0);
            bool inside = dx * dx + dy * dy <= 30.25;
            if (!inside) continue;
            // Distance from the diagonal x + y = 32: pixel 17, 17 is 1.41 away and white, 18, 17
            // is 2.12 away and violet.
            double stroke = std::abs((x - 8.0) - (24.0 - y)) / std::sqrt(2.0);
            bool quill = stroke < 1.6 && x >= 8 && x <= 24;
            px[0] = quill ? 255 : 108;
            px[1] = quill ? 255 : 76;
            px[2] = quill ? 255 : 230;
            px[3] = 255;
        }
    }
    return icon;
}

Result<AppContext> build_app_context(const EmbeddedAssets& assets) {
    AppContext ctx;
    ctx.config = app_config();
    auto version = parse_semver(ctx.config.version);
    if (!version) return fail(version.error());
    // Filled by position, so the values must follow the field order of PackageInfo.
    ctx.package = {ctx.config.product_name, *version, ctx.config.version, "you", "quillomat"};
    if (ctx.config.dev_url && !ctx.config.dev_url->starts_with("http://")) {
        return fail("invalid development URL: " + *ctx.config.dev_url);
    }
    ctx.assets = index_assets(assets);
    // Both windows open index.html, so a front end without it stops the start here.
    if (!find_asset(ctx.assets, "/index.html")) return fail("the embedded front end has no /index.html");
    ctx.default_icon = default_icon();
    return ctx;
}

}  // namespace q::app
