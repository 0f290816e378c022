#pragma once
// Resumable, checksum-verified model downloads into the models folder. Each download runs on its own detached
// thread and reports only through "model-download" events and the log; the registry keeps one download per id.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "models/catalog.h"

namespace q::models {

// Where catalog `url` values live; fixed at build time.
inline constexpr std::string_view kModelDownloadBase = "https://huggingface.co";

inline constexpr std::string_view kModelDownloadEvent = "model-download";
inline constexpr std::string_view kChecksumMismatch =
    "checksum mismatch \u2014 the download was corrupted and has been removed";

// The server's file is not the one the catalog describes (another size): the host has replaced it. Said plainly
// instead of a checksum failure after the whole transfer.
std::string replaced_file_text(std::uint64_t served, std::uint64_t expected);
// The transfer ended without a declared length and short of the catalog's size; the partial file is kept.
std::string ended_early_text(std::uint64_t received, std::uint64_t expected);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// 64 lower-case hex digits, high nibble first.
std::string hex_digest(const std::array<unsigned char, 32>& digest);

// Exactly 64 hex digits in either case; anything else marks a listed but not yet downloadable entry.
bool is_downloadable_checksum(std::string_view sha256);

// The base without trailing slashes, "/", then the entry's url unchanged. A url that is itself a plain-http
// address on the loopback interface is used as it stands, so a local catalog can point at a local server;
// nothing else may leave https.
std::string download_url(std::string_view base, std::string_view entry_url);
bool is_loopback_http_url(std::string_view url);

// The code, a space and its standard reason phrase ("404 Not Found"); "<unknown status code>" for codes
// without one.
std::string status_text(long status);

json::Value model_download_payload(std::string_view id, std::string_view phase, std::uint64_t received,
                                   std::uint64_t total, const std::optional<std::string>& message);
void emit_model_download(std::string_view id, std::string_view phase, std::uint64_t received, std::uint64_t total,
                         const std::optional<std::string>& message = std::nullopt);

// One download from the "starting" event to its final event; the id leaves the registry just before that.
void download_model_file(const CatalogModel& model, const CancelFlag& cancel);

// Command bodies: null as soon as the worker runs (or at once when that id is already downloading).
Result<json::Value> download_model(std::string_view id);
json::Value cancel_download(std::string_view id);

// True while a worker for that id runs.
bool download_running(std::string_view id);

}  // namespace q::models
