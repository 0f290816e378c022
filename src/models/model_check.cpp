/*
 * Decides whether a model file on disk matches its catalog entry, comparing sizes first and
 * hashing only when they agree. check_model_file takes a Stamp of the file, looks it up in a JSON
 * memo and falls back to sha256_of; known_mismatch answers from the same memo and
 * remember_verified adds to it. These three hold check_mutex for their whole run, because the memo
 * is read, changed and written back as a whole. The last reported model problem is separate state
 * under its own mutex, so asking for it does not wait for a hash in progress.
 */
#include "models/model_check.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "models/downloads.h"
#include "settings/store.h"

namespace q::models {
namespace {

namespace fs = std::filesystem;

// Stands in for the content: a file whose size and time both equal the remembered ones counts as
// unchanged.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

// A missing path or a directory gives nothing. stat follows symbolic links, so a linked model is
// stamped by its target.
std::optional<Stamp> stamp_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Both parts of the time go into one integer: 2 s and 5 ns become 2000000005. The cast comes
    // first so that the product is computed in 64 bits.
    return Stamp{static_cast<std::uint64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// One remembered digest.
struct Remembered {
    std::string path;
    Stamp stamp;
    std::string sha256;
};

// Serialises checks and the memo file: a second caller waits for the first one's digest instead of reading
// the file again.
std::mutex& check_mutex() {
    static std::mutex m;
    return m;
}

// A missing file or an unusable root gives an empty list, while a malformed entry is skipped and
// its neighbours are kept.
std::vector<Remembered> read_memo() {
    std::vector<Remembered> out;
    const auto path = model_checks_file();
    if (!path) return out;
    auto text = files::read_all(*path);
    if (!text) return out;
    // A damaged memo only costs one more reading of each model.
    auto root = json::parse_strict(*text);
    // Tested from left to right, so "files" is indexed only once the root is known to be an object
    // that has it.
    if (!root || !root->is_object() || !root->contains("files") || !(*root)["files"].is_array()) return out;
    for (const json::Value& f : (*root)["files"]) {
        if (!f.is_object()) continue;
        auto path_v = f.find("path");
        auto size_v = f.find("size");
        auto mtime_v = f.find("mtimeNs");
        auto sha_v = f.find("sha256");
        if (path_v == f.end() || size_v == f.end() || mtime_v == f.end() || sha_v == f.end()) continue;
        // The types are settled before the values are taken out below. A negative size is refused;
        // a negative time, before 1970, is not.
        if (!path_v->is_string() || !size_v->is_number_unsigned() || !mtime_v->is_number_integer() ||
            !sha_v->is_string())
            continue;
        out.push_back({path_v->get<std::string>(), {size_v->get<std::uint64_t>(), mtime_v->get<std::int64_t>()},
                       sha_v->get<std::string>()});
    }
    return out;
}

// A failure is not passed on to the caller: the digest in hand stays valid, and a later check just
// reads the model again.
void write_memo(const std::vector<Remembered>& entries) {
    const auto path = model_checks_file();
    if (!path) return;
    json::Value files = json::Value::array();
    for (const Remembered& r : entries) {
        json::Value f = json::Value::object();
        f["path"] = r.path;
        f["size"] = r.stamp.size;
        f["mtimeNs"] = r.stamp.mtime_ns;
        f["sha256"] = r.sha256;
        files.push_back(std::move(f));
    }
    json::Value root = json::Value::object();
    root["version"] = 1;
    root["files"] = std::move(files);
    if (auto dir = files::ensure_dir(path->parent_path()); !dir) return;
    if (auto written = files::write_atomic(*path, json::write_pretty(root) + "\n"); !written)
        log::error("cannot remember the model check: {}", written.error());
}

// What was remembered of this path as it is now. An empty digest: the size alone ruled the file out.
std::optional<Remembered> remembered(const std::string& path, const Stamp& stamp) {
    // The list is a temporary that lives until the loop ends, so the match can be moved out of it.
    for (Remembered& r : read_memo())
        if (r.path == path && r.stamp == stamp) return std::move(r);
    return std::nullopt;
}

// Replaces the entry of this path; entries of files that are gone are dropped so the memo stays small.
void remember_digest(const std::string& path, const Stamp& stamp, const std::string& digest) {
    std::vector<Remembered> kept;
    for (Remembered& r : read_memo()) {
        std::error_code ec;
        // With the error code, a path that cannot be looked up counts as gone instead of throwing.
        if (r.path == path || !fs::exists(r.path, ec)) continue;
        kept.push_back(std::move(r));
    }
    kept.push_back({path, stamp, digest});
    write_memo(kept);
}

Result<std::string> sha256_of(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // Hashing goes through one buffer of 1 MiB, so memory use does not grow with the model.
    std::vector<unsigned char> buf(1 << 20);
    while (true) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        // A signal arrived before any byte was read; the hash state is untouched and the read is
        // simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    ::close(fd);
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return hex_digest(digest);
}

// Hex digits may come in either case: "AB12" and "ab12" are the same digest.
bool same_digest(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

std::string size_reason(std::uint64_t size, const CatalogModel& model) {
    return q::format("it is {} bytes long, the catalog's file {} bytes", size, model.sizeBytes);
}

std::mutex g_problem_mutex;
std::optional<ModelProblem> g_problem;

}  // namespace

std::optional<CatalogModel> checkable_speech_model(std::string_view file_name) {
    for (CatalogModel& m : load_catalog().models)
        if (m.kind == kSpeechKind && m.fileName == file_name && is_downloadable_checksum(m.sha256)) return m;
    return std::nullopt;
}

std::optional<fs::path> model_checks_file() {
    auto data = settings::data_dir();
    if (!data) return std::nullopt;
    return *data / "model-checks.json";
}

FileCheck check_model_file(const CatalogModel& model, const fs::path& file) {
    std::lock_guard lock(check_mutex());
    const auto stamp = stamp_of(file);
    if (!stamp) return {false, "it cannot be read"};
    const std::string path = file.string();
    // The cheap test comes first: a file of 150000 bytes where the catalog says 300000 is refused
    // without being opened.
    if (stamp->size != model.sizeBytes) {
        // Remembered too, so the models list can leave the file out without looking at it again.
        if (!remembered(path, *stamp)) remember_digest(path, *stamp, "");
        return {false, size_reason(stamp->size, model)};
    }
    std::string digest;
    // An empty digest was stored when the size was wrong. It can turn up here once the catalog's
    // size has changed to fit the file, and then the file must be hashed after all.
    if (auto known = remembered(path, *stamp); known && !known->sha256.empty()) {
        digest = std::move(known->sha256);
    } else {
        auto computed = sha256_of(file);
        if (!computed) return {false, "it cannot be read: " + computed.error()};
        digest = std::move(*computed);
        // A file that changed while it was read is not remembered under the older stamp.
        if (stamp_of(file) == stamp) remember_digest(path, *stamp, digest);
    }
    // The memo holds the digest and not the verdict, so a new catalog checksum is judged without
    // another reading.
    if (!same_digest(digest, model.sha256)) return {false, "its SHA-256 differs from the catalog's"};
    return {true, {}};
}

// False means "not known to be bad": it also covers a placeholder checksum, a missing file and a
// file not yet checked in its present state.
bool known_mismatch(const CatalogModel& model, const fs::path& file) {
    if (!is_downloadable_checksum(model.sha256)) return false;
    std::lock_guard lock(check_mutex());
    const auto stamp = stamp_of(file);
    if (!stamp) return false;
    const auto known = remembered(file.string(), *stamp);
    if (!known) return false;
    return stamp->size != model.sizeBytes || (!known->sha256.empty() && !same_digest(known->sha256, model.sha256));
}

// Only the size is compared here. The caller vouches for the digest, so call this only after the
// hash of the written bytes has matched.
void remember_verified(const CatalogModel& model, const fs::path& file) {
    std::lock_guard lock(check_mutex());
    const auto stamp = stamp_of(file);
    if (!stamp || stamp->size != model.sizeBytes) return;
    remember_digest(file.string(), *stamp, text::ascii_lower(model.sha256));
}

void set_model_problem(std::optional<ModelProblem> problem) {
    std::lock_guard lock(g_problem_mutex);
    g_problem = std::move(problem);
}

std::optional<ModelProblem> model_problem() {
    std::lock_guard lock(g_problem_mutex);
    return g_problem;
}

json::Value model_problem_json() {
    // Both fields come from one copy, so the id and the message belong to the same problem even if
    // another thread sets a new one.
    const auto problem = model_problem();
    if (!problem) return json::Value(nullptr);
    json::Value v = json::Value::object();
    v["id"] = problem->id.empty() ? json::Value(nullptr) : json::Value(problem->id);
    v["message"] = problem->message;
    return v;
}

}  // namespace q::models
