#pragma once
// The updater facility: the release manifest (latest.json) fetched over HTTPS with the peer's certificate and
// host name checked, the version compared with the running one, and the release package downloaded, checked
// against the configured minisign key and only then unpacked into a staging folder beside the installation
// and swapped in. Nothing downloaded is run or replaces a file before its signature checks out.
//
// Manifest: {"version": "1.2.3", "notes": "...", "pub_date": "...",
//            "platforms": {"linux-x86_64": {"url": "https://.../quillomat.tar.gz", "signature": "<base64 of
//            the .minisig file>"}}}
// Package: a gzip-compressed tar of the installation folder's content.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "core/result.h"
#include "shell/minisign.h"

namespace q::shell {

struct UpdaterSettings {
    std::string endpoint;  // HTTPS address of latest.json
    std::string pubkey;    // base64 of the minisign public-key file
    std::string current_version;
    // The folder the program runs from; the package's files replace its content.
    std::filesystem::path install_dir;
    // Certificates to trust instead of the system's (test programs bring their own authority).
    std::optional<std::filesystem::path> ca_file;
    // How long after start the automatic check waits.
    std::chrono::milliseconds startup_delay = std::chrono::seconds(30);
};

// From the build's configuration, and the folder of the running program.
UpdaterSettings default_updater_settings();
UpdaterSettings updater_settings();
// Test programs only: their own server, key, authority and installation.
void set_updater_settings(UpdaterSettings settings);

// The platform's key in the manifest, e.g. "linux-x86_64".
std::string_view platform_key();

struct Release {
    std::string version;
    std::string url;
    std::string signature;  // the .minisig file's text
};

Result<Release> parse_manifest(std::string_view text);

struct Updater {
    UpdaterSettings settings;
    minisign::PublicKey key;
    app::SemVer current;
};

Result<Updater> make_updater(const UpdaterSettings& settings);
// Nothing when the manifest's version is not newer than the running one.
Result<std::optional<Release>> check_release(const Updater& updater);
// Download, verify, unpack beside the installation, swap. The installation is untouched on any failure.
Status download_and_install(const Updater& updater, const Release& release);

}  // namespace q::shell
