/*
 * Finds a newer release and replaces the installation folder with its signed package. make_updater
 * turns the settings into an Updater with a parsed key and version; check_release fetches the
 * manifest with it and gives back a Release, which download_and_install takes. Both transfers go
 * through fetch, which writes into a Sink: a string for the manifest, a file for the package.
 * Installing keeps a fixed order, and a failed step ends it: download, signature check, unpacking,
 * link check, swap. The settings slot is shared between callers and guarded by a mutex.
 */
#include "shell/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "core/json.h"
#include "platform/process.h"

namespace q::shell {

namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;
// 2 GiB. The cast comes before the shift because 2 << 30 does not fit a 32-bit int.
constexpr curl_off_t kMaxPackageBytes = curl_off_t(2) << 30;

std::mutex g_settings_mutex;
// Callers hold g_settings_mutex for as long as they use the reference.
std::optional<UpdaterSettings>& settings_slot() {
    static std::optional<UpdaterSettings> slot;
    return slot;
}

// curl_global_init has to finish before the first handle is made; call_once makes concurrent first
// fetches wait for it.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Exactly one of text and file is set: on_data tries text first and otherwise writes to file
// without testing it.
struct Sink {
    std::string* text = nullptr;  // the manifest, in memory
    std::size_t limit = 0;
    FILE* file = nullptr;  // the package, on disk
    // Set when on_data itself stops the transfer, so fetch can tell that from other write errors.
    bool too_big = false;
};

// curl's write callback, called for each piece received. curl treats a return value other than the
// byte count as an error and ends the transfer, so both the size limit and a short fwrite stop it.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->text) {
        // Tested before appending, so text never grows past limit; a body of exactly 1048576 bytes
        // still fits the manifest's.
        if (sink->text->size() + n > sink->limit) {
            sink->too_big = true;
            return 0;
        }
        sink->text->append(data, n);
        return n;
    }
    return std::fwrite(data, 1, n, sink->file);
}

// One HTTPS GET: the peer's certificate and host name are always checked, redirects stay on HTTPS.
Status fetch(const std::string& url, const UpdaterSettings& settings, Sink& sink, std::string_view what) {
    init_curl();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail(q::format("could not fetch the {}: no HTTP client", what));
    CURL* c = curl.get();
    // curl keeps only the pointer, so the buffer must live until the transfer ends. It can stay
    // empty on an error, hence the fallback to curl_easy_strerror below.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The first setting covers the address given, the second those a redirect leads to. The
    // package's url comes from the manifest, where parse_manifest only checks that it is a string,
    // so its scheme is enforced here.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // With the next line: less than 1 byte per second for 30 seconds ends the transfer. There is
    // no limit on the total time, so a slow but moving download can finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, kMaxPackageBytes);
    std::string agent = "Quillomat/" + settings.current_version;
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c);
    // Tested before rc, which would report the stop as a mere write error.
    if (sink.too_big) return fail(q::format("could not fetch the {}: it is too large", what));
    if (rc != CURLE_OK) {
        return fail(q::format("could not fetch the {}: {}", what, error[0] ? error : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // curl returns CURLE_OK for a 404 too, as CURLOPT_FAILONERROR is not set. The error page is in
    // the sink by then, so callers use the sink only on success.
    if (status != 200) return fail(q::format("could not fetch the {}: the server answered {}", what, status));
    return {};
}

// Drops one leading "v", so "v1.2.3" and "1.2.3" compare as equal.
Result<app::SemVer> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    return app::parse_semver(text);
}

// Strictly newer, by number from major down: 1.10.0 beats 1.9.5 because 10 > 9, and equal versions
// give false.
bool newer(const app::SemVer& a, const app::SemVer& b) {
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    return a.patch > b.patch;
}

// An empty path means the link could not be read; download_and_install refuses it.
std::filesystem::path running_program_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// Runs tar on the verified package, without a shell; it keeps member names inside the staging folder.
Status unpack(const std::filesystem::path& package, const std::filesystem::path& staging) {
    auto pid = platform::spawn_process(
        {"tar", "-xzf", package.string(), "-C", staging.string(), "--no-same-owner", "--no-overwrite-dir"},
        {.quiet = true});
    if (!pid) return fail("could not unpack the update: " + pid.error());
    int status = 0;
    // A signal can interrupt the wait while tar still runs; only EINTR is retried.
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(q::format("could not unpack the update: {}", std::strerror(errno)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("could not unpack the update: the package is damaged");
    return {};
}

// Links that leave the staging folder would let the installation reach outside itself.
Status check_unpacked(const std::filesystem::path& staging) {
    std::error_code ec;
    bool any = false;
    // By default the iterator does not follow links to directories, so the walk stays inside
    // staging. An error in opening or stepping lands in ec, ends the loop and is reported after
    // it.
    for (auto it = std::filesystem::recursive_directory_iterator(staging, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        any = true;
        if (!it->is_symlink()) continue;
        auto target = std::filesystem::read_symlink(it->path());
        // Judged by the link's text alone: "lib/../a" is refused although it may resolve inside
        // the folder, while "libx.so.1" passes.
        for (const auto& part : target) {
            if (target.is_absolute() || part == "..") {
                return fail("could not install the update: the package links outside the installation");
            }
        }
    }
    // Tested before `any`, since a failed open also leaves that false and would pass for an empty
    // package.
    if (ec) return fail("could not unpack the update: " + ec.message());
    if (!any) return fail("could not install the update: the package is empty");
    return {};
}

// The new folder takes the installation's place in one step; the old content ends up in `staging`.
Status swap_in(const std::filesystem::path& staging, const std::filesystem::path& install) {
    if (!std::filesystem::exists(install)) {
        if (::rename(staging.c_str(), install.c_str()) != 0) {
            return fail(q::format("could not install the update: {}", std::strerror(errno)));
        }
        return {};
    }
    // Both names change places atomically, so `install` is never missing. The caller then deletes
    // the old content along with its work folder.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) == 0) return {};
    // These errors mean that the exchange is not supported here. Others, such as EACCES, are
    // reported at once with the installation untouched.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return fail(q::format("could not install the update: {}", std::strerror(errno)));
    }
    // A file system without the exchange: move the old folder aside, then the new one in.
    std::filesystem::path aside = staging;
    aside += ".old";
    if (::rename(install.c_str(), aside.c_str()) != 0) {
        return fail(q::format("could not install the update: {}", std::strerror(errno)));
    }
    if (::rename(staging.c_str(), install.c_str()) != 0) {
        // Saved first, because the rename back can overwrite errno and the message should give the
        // original failure.
        int err = errno;
        (void)::rename(aside.c_str(), install.c_str());
        return fail(q::format("could not install the update: {}", std::strerror(err)));
    }
    (void)::rename(aside.c_str(), staging.c_str());
    return {};
}

}  // namespace

UpdaterSettings default_updater_settings() {
    const app::AppConfig config = app::app_config();
    UpdaterSettings s;
    s.endpoint = config.updater.endpoints.empty() ? std::string() : config.updater.endpoints.front();
    s.pubkey = config.updater.pubkey;
    s.current_version = config.version;
    s.install_dir = running_program_dir();
    return s;
}

// Fills the slot on the first call unless set_updater_settings came earlier. It returns a copy, so
// a later replacement does not change what a caller already holds.
UpdaterSettings updater_settings() {
    std::lock_guard lock(g_settings_mutex);
    if (!settings_slot()) settings_slot() = default_updater_settings();
    return *settings_slot();
}

void set_updater_settings(UpdaterSettings settings) {
    std::lock_guard lock(g_settings_mutex);
    settings_slot() = std::move(settings);
}

std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<Release> parse_manifest(std::string_view text) {
    auto v = json::parse_strict(text);
    if (!v) return fail("invalid release manifest: " + v.error());
    if (!v->is_object() || !v->contains("version") || !v->at("version").is_string()) {
        return fail("invalid release manifest: no version");
    }
    Release r;
    r.version = v->at("version").get<std::string>();
    // The parsed value is dropped and the text kept as written, "v" included. check_release relies
    // on this check when it dereferences the version without testing it.
    if (!parse_version(r.version)) return fail("invalid release manifest: invalid version " + r.version);
    const std::string key(platform_key());
    if (!v->contains("platforms") || !v->at("platforms").is_object() || !v->at("platforms").contains(key)) {
        return fail("the release has no package for " + key);
    }
    const json::Value& p = v->at("platforms").at(key);
    if (!p.is_object() || !p.contains("url") || !p.at("url").is_string() || !p.contains("signature") ||
        !p.at("signature").is_string()) {
        return fail("invalid release manifest: the package for " + key + " needs a url and a signature");
    }
    r.url = p.at("url").get<std::string>();
    auto signature = minisign::decode_base64(p.at("signature").get<std::string>());
    if (!signature) return fail("invalid release manifest: the signature is not base64");
    r.signature = std::move(*signature);
    return r;
}

// Parses key and version up front, so a bad one fails before any network traffic. install_dir is
// left to download_and_install, so checking for a release works without it.
Result<Updater> make_updater(const UpdaterSettings& settings) {
    if (!settings.endpoint.starts_with("https://"))
        return fail("the update endpoint must be an https address");
    auto key = minisign::parse_public_key_base64(settings.pubkey);
    if (!key) return fail(key.error());
    auto current = parse_version(settings.current_version);
    if (!current) return fail(current.error());
    return Updater{settings, *key, *current};
}

Result<std::optional<Release>> check_release(const Updater& updater) {
    std::string text;
    Sink sink{&text, kMaxManifestBytes, nullptr, false};
    if (auto got = fetch(updater.settings.endpoint, updater.settings, sink, "release manifest"); !got) {
        return fail(got.error());
    }
    auto release = parse_manifest(text);
    if (!release) return fail(release.error());
    auto version = parse_version(release->version);
    // An empty optional is a success, not an error. With 1.4.0 running, a manifest for 1.4.0 or
    // 1.3.9 ends here.
    if (!newer(*version, updater.current)) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
}

Status download_and_install(const Updater& updater, const Release& release) {
    const std::filesystem::path install = updater.settings.install_dir;
    if (install.empty() || !install.is_absolute())
        return fail("could not install the update: unknown installation folder");
    // A program in a shared bin folder belongs to the system's package manager, not to us.
    if (install.filename() == "bin") {
        return fail("this installation is managed by the system and cannot update itself");
    }
    // For /opt/app this gives /opt/.app.update-XXXXXX, and mkdtemp replaces the X's in place. The
    // folder sits beside the installation because rename cannot cross file systems.
    std::string tmpl =
        (install.parent_path() / ("." + install.filename().string() + ".update-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        return fail(q::format("could not prepare the update: {}", std::strerror(errno)));
    const std::filesystem::path work = tmpl;
    // Removes the work folder on each return from here on, after a swap with the old installation
    // in it. The error_code form keeps the destructor from throwing.
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{work};

    const std::filesystem::path package = work / "package.tar.gz";
    {
        FILE* f = std::fopen(package.c_str(), "wbx");
        if (!f) return fail(q::format("could not prepare the update: {}", std::strerror(errno)));
        Sink sink{nullptr, 0, f, false};
        Status got = fetch(release.url, updater.settings, sink, "update");
        // fclose writes out what is still buffered, so a full disk may show only here. It comes
        // before both tests so that the file is also closed after a failed fetch.
        bool closed = std::fclose(f) == 0;
        if (!got) return got;
        if (!closed) return fail("could not save the update");
    }
    if (auto ok = minisign::verify_file(updater.key, release.signature, package); !ok) return ok;

    const std::filesystem::path staging = work / "staging";
    std::error_code ec;
    std::filesystem::create_directory(staging, ec);
    if (ec) return fail("could not prepare the update: " + ec.message());
    if (auto ok = unpack(package, staging); !ok) return ok;
    if (auto ok = check_unpacked(staging); !ok) return ok;
    return swap_in(staging, install);
}

}  // namespace q::shell
