/*
 * Fetches model files over HTTP with libcurl, resumes partial files, and gives a download its
 * final name only when its SHA-256 matches the catalog. download_model registers the id with a
 * cancel flag and starts a detached thread. That thread hashes what an earlier run left on disk,
 * lets Transfer add the rest, then checks size and checksum and renames. One Sha256 object passes
 * through all of these steps, so it must cover exactly the bytes of the partial file at each
 * hand-over. The mutex-guarded registry is shared between threads, and cancel_download reaches a
 * worker through the flag stored there.
 */
#include "models/downloads.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <curl/curl.h>

#include "core/format.h"
#include "core/http_status.h"
#include "core/events.h"
#include "core/log.h"
#include "models/model_check.h"

namespace q::models {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 65536;
constexpr auto kProgressEvery = std::chrono::milliseconds(120);
// A long because curl_easy_setopt is variadic and reads these options as long, so an int could be
// misread. It limits both the connect phase and a stalled transfer.
constexpr long kTimeLimitSeconds = 30;

std::string os_error_text(int err) { return std::system_category().message(err); }

// Maps the id of a registered download to its cancel flag; mu must be held for any access to
// running. std::less<> allows lookup by string_view without building a std::string.
struct Registry {
    std::mutex mu;
    std::map<std::string, CancelFlag, std::less<>> running;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Locks the mutex itself, so the caller must not hold it: std::mutex cannot be locked twice by one
// thread. An id that is not registered is ignored.
void leave_registry(std::string_view id) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.running.find(id); it != r.running.end()) r.running.erase(it);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The catalog may spell a checksum in upper case while hex_digest writes lower case, so "BA78" has
// to match "ba78".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Workers call this before they touch curl. call_once makes a second worker wait until the first
// has finished the set-up, instead of running on half-initialised libraries.
void init_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // SHA-256 needs no CPU-specific set-up, so a failed init only costs speed elsewhere.
        [[maybe_unused]] const int sodium_ready = sodium_init();
    });
}

// The default is done, so returning {} means success. The message is filled only for error.
struct Outcome {
    enum Kind { done, canceled, error } kind = done;
    std::string message;
};

Outcome error_outcome(std::string text) { return {Outcome::error, std::move(text)}; }

class Sha256 {
public:
    Sha256() { restart(); }
    void restart() { crypto_hash_sha256_init(&state_); }
    void feed(const void* data, std::size_t n) {
        crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), n);
    }
    // Finalises the hash state, so it is called once at the end; restart() is needed before more
    // data can be fed.
    std::string hex() {
        std::array<unsigned char, 32> digest{};
        crypto_hash_sha256_final(&state_, digest.data());
        return hex_digest(digest);
    }

private:
    crypto_hash_sha256_state state_{};
};

// Sole owner of a file descriptor, with -1 for none. Copying is disabled because two owners would
// close the same number twice, and by then it could belong to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Feeds an existing partial file to the checksum. Any trouble reading it back means it cannot be trusted: it
// is removed and the download starts over.
std::uint64_t rebuild_from_partial(const fs::path& part, Sha256& sha) {
    std::error_code ec;
    const auto length = fs::file_size(part, ec);
    // A missing or empty partial file leaves the hash untouched, and 0 asks for a full download.
    if (ec || length == 0) return 0;
    Fd fd(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    std::uint64_t count = 0;
    bool ok = fd.get() >= 0;
    std::array<char, kChunk> buf{};
    while (ok) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        sha.feed(buf.data(), static_cast<std::size_t>(n));
        count += static_cast<std::uint64_t>(n);
    }
    // The count must equal the size taken before reading; otherwise the file changed meanwhile and
    // the resume offset would not fit the hash.
    if (ok && count == length) return length;
    fd.reset();
    fs::remove(part, ec);
    // Some blocks may already have been hashed, and they must not count towards the new download.
    sha.restart();
    return 0;
}

// Compares the checksum and gives the file its final name, or removes the corrupt partial file.
Outcome verify_and_finish(const CatalogModel& model, const fs::path& part, const fs::path& final_path,
                          Sha256& sha) {
    if (!equal_ignoring_case(sha.hex(), model.sha256)) {
        std::error_code ec;
        fs::remove(part, ec);
        return error_outcome(std::string(kChecksumMismatch));
    }
    std::error_code ec;
    fs::rename(part, final_path, ec);
    // The complete partial file stays after a failed rename, so the next run finds all bytes
    // present and goes straight to the checksum.
    if (ec) return error_outcome(ec.message());
    remember_verified(model, final_path);
    return {};
}

// One HTTP transfer into the partial file. The write mode is decided once the final answer's head is known,
// that is on the first piece of body (or after the transfer when the body is empty).
class Transfer {
public:
    Transfer(const CatalogModel& model, const CancelFlag& cancel, const fs::path& part, Sha256& sha,
             std::uint64_t offset)
        : model_(model), cancel_(cancel), part_(part), sha_(sha), offset_(offset) {}

    // Runs the transfer to its end on the calling thread. errbuf is local, which works because the
    // handle that points to it is cleaned up before this method returns.
    Outcome run(const std::string& url) {
        CURL* curl = curl_easy_init();
        if (!curl) return error_outcome("could not create the HTTP client");
        curl_ = curl;
        char errbuf[CURL_ERROR_SIZE] = {};
        const bool loopback = is_loopback_http_url(url);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
        // A redirect may lead only to https, even when the first url was plain http on loopback.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for timeouts, which is required when transfers run on
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeLimitSeconds);
        // No byte for 30 s, whether waiting for the head or between reads of the body, ends the transfer.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeLimitSeconds);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        // With 400 bytes on disk this is "400-", meaning from byte 400 to the end. libcurl copies
        // the string.
        const std::string range = std::to_string(offset_) + "-";
        if (offset_ > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());

        const CURLcode res = curl_easy_perform(curl);
        // When a callback returns 0, libcurl reports only a generic write error. The flags set in
        // begin() and take() hold the real reason, so they win over res.
        if (!canceled_ && !failure_ && !bad_status_) {
            if (res != CURLE_OK) {
                failure_ = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(res));
            } else if (!begun_) {
                // An empty body never triggers on_body, so the status and length still have to be
                // judged here; a 404 without a body is caught this way.
                begin();
            }
        }
        curl_easy_cleanup(curl);
        curl_ = nullptr;
        file_.reset();

        if (canceled_) return {Outcome::canceled, {}};
        if (bad_status_) return error_outcome("download failed: HTTP " + status_text(status_));
        if (failure_) return error_outcome(*failure_);
        return {};
    }

    std::uint64_t received() const { return received_; }
    std::uint64_t total() const { return total_; }

private:
    // Judges the answer's head and opens the partial file to match. It returns false with
    // bad_status_ or failure_ set, and until the open the file on disk is untouched, so a refused
    // request does not lose earlier progress.
    bool begin() {
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
        if (status_ < 200 || status_ > 299) {
            bad_status_ = true;
            return false;
        }
        // Only 206 means the server honoured the range. A 200 sends the file from its first byte,
        // so appending it would corrupt the partial file.
        const bool resumed = offset_ > 0 && status_ == 206;
        // The size is known before a byte is written: a file of another size than the catalog's is not the one
        // this version expects, and fetching it in full would only end in a checksum failure.
        curl_off_t declared = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        const std::uint64_t start = resumed ? offset_ : 0;
        // For a 1000-byte model with 400 on disk, a 206 must declare 600 and a 200 must declare
        // 1000. A declared value of -1 means unknown, and the check is left to perform_download.
        if (declared >= 0 && start + static_cast<std::uint64_t>(declared) != model_.sizeBytes) {
            failure_ = replaced_file_text(start + static_cast<std::uint64_t>(declared), model_.sizeBytes);
            return false;
        }
        if (resumed) {
            file_.reset(::open(part_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        } else {
            // The body now starts at byte 0, so the hash of the old partial bytes has to go
            // together with the bytes that O_TRUNC drops.
            sha_.restart();
            offset_ = 0;
            file_.reset(::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        }
        // file_ held no descriptor before, so reset() made no close call and errno is still the
        // one from open.
        if (file_.get() < 0) {
            failure_ = os_error_text(errno);
            return false;
        }
        total_ = declared > 0 ? static_cast<std::uint64_t>(declared) + offset_ : model_.sizeBytes;
        received_ = offset_;
        begun_ = true;
        emit_model_download(model_.id, "downloading", received_, total_);
        last_progress_ = Clock::now();
        return true;
    }

    // libcurl takes a plain function pointer, so the object comes back through CURLOPT_WRITEDATA.
    // Any return value other than the byte count aborts the transfer.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->take(data, size * count);
    }

    std::size_t take(const char* data, std::size_t n) {
        if (!begun_ && !begin()) return 0;
        // The flag is read once per piece of body, before writing. A canceled run keeps its
        // partial file for a later resume.
        if (cancel_->load()) {
            canceled_ = true;
            return 0;
        }
        std::size_t written = 0;
        // write may accept fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is repeated.
        while (written < n) {
            const ssize_t w = ::write(file_.get(), data + written, n - written);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                failure_ = os_error_text(errno);
                return 0;
            }
            written += static_cast<std::size_t>(w);
        }
        // Hashed only after the whole piece is written. A failed write ends the run, and the next
        // one rebuilds the hash from the disk.
        sha_.feed(data, n);
        received_ += n;
        if (Clock::now() - last_progress_ >= kProgressEvery) {
            emit_model_download(model_.id, "downloading", received_, total_);
            last_progress_ = Clock::now();
        }
        return n;
    }

    // These references belong to perform_download and its caller, and must outlive the transfer.
    const CatalogModel& model_;
    const CancelFlag& cancel_;
    const fs::path& part_;
    Sha256& sha_;
    std::uint64_t offset_;
    CURL* curl_ = nullptr;
    Fd file_;
    bool begun_ = false;
    bool canceled_ = false;
    bool bad_status_ = false;
    long status_ = 0;
    std::optional<std::string> failure_;
    std::uint64_t received_ = 0;
    std::uint64_t total_ = 0;
    Clock::time_point last_progress_{};
};

// Returns done without any transfer when the final file is already in place. Otherwise it works on
// the ".part" file, which sits in the same folder so that finishing is a plain rename.
Outcome perform_download(const CatalogModel& model, const CancelFlag& cancel) {
    auto dir = models_dir();
    if (!dir) return error_outcome(dir.error());
    const fs::path final_path = *dir / model.fileName;
    std::error_code ec;
    // A file in place is kept, unless it was checked and found damaged: the download replaces it.
    if (fs::exists(final_path, ec) && !known_mismatch(model, final_path)) return {};
    const fs::path part = *dir / (model.fileName + ".part");

    Sha256 sha;
    const std::uint64_t offset = rebuild_from_partial(part, sha);
    // A partial file that already holds the whole model has nothing left to fetch (a range past its end would
    // be refused every time): it is checked as it stands.
    if (offset > 0 && offset >= model.sizeBytes) {
        emit_model_download(model.id, "verifying", offset, model.sizeBytes);
        return verify_and_finish(model, part, final_path, sha);
    }

    Transfer transfer(model, cancel, part, sha, offset);
    Outcome outcome = transfer.run(download_url(kModelDownloadBase, model.url));
    // Canceled and failed transfers leave here without removing the partial file, which is what
    // makes a resume possible.
    if (outcome.kind != Outcome::done) return outcome;
    // Without a declared length the size is only known at the end.
    if (transfer.received() > model.sizeBytes) {
        fs::remove(part, ec);
        return error_outcome(replaced_file_text(transfer.received(), model.sizeBytes));
    }
    // The short file is kept: with 700 of 1000 bytes, the next run asks for "700-".
    if (transfer.received() < model.sizeBytes) return error_outcome(ended_early_text(transfer.received(), model.sizeBytes));
    emit_model_download(model.id, "verifying", transfer.received(), transfer.total());
    return verify_and_finish(model, part, final_path, sha);
}

}  // namespace

std::string hex_digest(const std::array<unsigned char, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        // The byte 0x4f gives 4 from the shift and 15 from the mask, written as "4f".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

bool is_downloadable_checksum(std::string_view sha256) {
    if (sha256.size() != 64) return false;
    for (char c : sha256)
        if (!is_hex(c)) return false;
    return true;
}

bool is_loopback_http_url(std::string_view url) {
    for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (url.substr(0, host.size()) != host) continue;
        const std::string_view rest = url.substr(host.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
    }
    return false;
}

std::string download_url(std::string_view base, std::string_view entry_url) {
    if (is_loopback_http_url(entry_url)) return std::string(entry_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    url += '/';
    url += entry_url;
    return url;
}

std::string replaced_file_text(std::uint64_t served, std::uint64_t expected) {
    return q::format("the download server now has a different file ({} bytes, this version expects {}); it was "
                     "replaced upstream, so nothing was installed. A newer Quillomat will list the new file.",
                     served, expected);
}

std::string ended_early_text(std::uint64_t received, std::uint64_t expected) {
    return q::format("the download ended early ({} of {} bytes); try again to resume it", received, expected);
}

std::string status_text(long status) { return http_status_line(status); }

json::Value model_download_payload(std::string_view id, std::string_view phase, std::uint64_t received,
                                   std::uint64_t total, const std::optional<std::string>& message) {
    json::Value v = json::Value::object();
    v["id"] = std::string(id);
    v["phase"] = std::string(phase);
    v["received"] = received;
    v["total"] = total;
    // The key is present even without a message, so listeners get the same five keys in each
    // phase.
    v["message"] = message ? json::Value(*message) : json::Value(nullptr);
    return v;
}

void emit_model_download(std::string_view id, std::string_view phase, std::uint64_t received, std::uint64_t total,
                         const std::optional<std::string>& message) {
    events::emit(kModelDownloadEvent, model_download_payload(id, phase, received, total, message));
}

void download_model_file(const CatalogModel& model, const CancelFlag& cancel) {
    init_libraries();
    emit_model_download(model.id, "starting", 0, model.sizeBytes);
    const Outcome outcome = perform_download(model, cancel);
    // Done before the final event, so that a listener that reacts by starting the same id again is
    // not turned away as already running.
    leave_registry(model.id);
    switch (outcome.kind) {
        case Outcome::done:
            emit_model_download(model.id, "done", model.sizeBytes, model.sizeBytes);
            break;
        case Outcome::canceled:
            emit_model_download(model.id, "canceled", 0, model.sizeBytes);
            break;
        case Outcome::error:
            log::error("download {} failed: {}", model.id, outcome.message);
            emit_model_download(model.id, "error", 0, model.sizeBytes, outcome.message);
            break;
    }
}

Result<json::Value> download_model(std::string_view id) {
    auto model = find_catalog_model(id);
    if (!model) return fail("unknown model id: " + std::string(id));
    // Without a full checksum the finished file could not be verified, so no worker is started.
    if (!is_downloadable_checksum(model->sha256)) return fail("This model isn't available yet.");
    // Shared by the registry and the worker, so the flag outlives its registry entry for as long
    // as the worker reads it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        Registry& r = registry();
        // Lookup and insert happen under one lock, so two callers cannot both start the same id.
        // The block ends before the thread starts because leave_registry needs this mutex.
        std::lock_guard lock(r.mu);
        if (r.running.contains(id)) return json::Value(nullptr);
        r.running.emplace(std::string(id), flag);
    }
    try {
        // The closure holds its own copies, since this function returns while the detached thread
        // still runs.
        std::thread([model = *model, flag] { download_model_file(model, flag); }).detach();
    } catch (const std::system_error& e) {
        // The id must not stay registered, or the model could never be downloaded again in this run.
        leave_registry(id);
        return fail("could not start the download: " + std::string(e.what()));
    }
    return json::Value(nullptr);
}

// Only raises the flag and does not wait; the worker reports the end by event. An unknown or
// finished id is ignored, and the answer is null either way.
json::Value cancel_download(std::string_view id) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.running.find(id); it != r.running.end()) it->second->store(true, std::memory_order_seq_cst);
    return json::Value(nullptr);
}

// Turns true just before the thread is started and false just before the final event is sent.
bool download_running(std::string_view id) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    return r.running.find(id) != r.running.end();
}

}  // namespace q::models
