#pragma once
// The built-in configuration: identity, the two windows, the content security policy, where the page comes
// from and the updater settings. Fixed when the program is built; nothing here is read from disk.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "core/result.h"

namespace q::app {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const SemVer&) const = default;
};

// "1.2.3" with plain decimal parts; nothing else is accepted.
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string version_text;
    std::string authors;
    std::string short_name;
};

// Logical pixels; the settings that differ from the shell's defaults.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // an application path, served from the embedded files
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool resizable = true;
    bool focus = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a two-line minisign public-key file
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    // Set only in debug builds configured with the development-server option.
    std::optional<std::string> dev_url;
    std::string frontend_dist;
    std::vector<std::string> icons;
    std::string csp;
    std::vector<WindowConfig> windows;
    UpdaterConfig updater;
};

// The application's icon as raw pixels, 8-bit RGBA rows.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    AssetTable assets;
    std::optional<Icon> default_icon;
};

AppConfig app_config();
const WindowConfig* find_window(const AppConfig& config, std::string_view label);

// The policy sent with a page: the configured policy with the build's script hashes and that page's own
// inline-script hashes added to script-src.
std::string page_csp(const AppConfig& config, const AssetTable& assets, std::string_view page);

Icon default_icon();

// Built once, on the start-up thread, from the record the build step emitted.
Result<AppContext> build_app_context(const EmbeddedAssets& assets);

}  // namespace q::app
