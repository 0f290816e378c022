#include "settings/store.h"

#include <chrono>
#include "core/format.h"
#include <limits>
#include <mutex>
#include <system_error>

#include "core/env.h"
#include "core/files.h"
#include "core/log.h"
#include "settings/migration.h"
#include "settings/settings_file.h"

namespace q::settings {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "com.quillomat.app";

struct Store {
    // Held for the whole of a load so two callers that find the store empty at once do not both migrate and save.
    std::mutex load_mu;
    // Guards everything below. A change and its save run under it, so saves never overlap and a snapshot waits
    // for a save in progress.
    std::mutex mu;
    bool loaded = false;
    std::optional<fs::path> path;  // unset when the data folder was unavailable: changes then live in memory only
    Settings record;
};

Store& store() {
    static Store s;
    return s;
}

Status save_settings(const fs::path& path, const Settings& s) {
    auto text = write_settings_json(s);
    if (!text) return std::unexpected(text.error());
    return files::write_atomic(path, *text);
}

std::uint64_t unix_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A settings.json that exists but cannot be used is kept for the user instead of being overwritten by the
// defaults. Answers whether the file is out of the way.
bool move_aside(const fs::path& path, std::string_view why) {
    std::uint64_t ms = unix_ms_now();
    fs::path target;
    std::error_code ec;
    do {
        target = path;
        target += q::format(".corrupt-{}", ms++);
    } while (fs::exists(target, ec));
    fs::rename(path, target, ec);
    if (ec) {
        log::error("settings.json {} and could not be moved aside ({}); changes will not be saved", why,
                   ec.message());
        return false;
    }
    log::error("settings.json {}; moved it aside to {} and started from the defaults", why,
               target.filename().string());
    return true;
}

struct Loaded {
    Settings record;
    std::optional<fs::path> path;
};

Loaded read_from_disk() {
    auto dir = data_dir();
    if (!dir) {
        log::error("settings dir unavailable: unknown path");
        return {default_settings(), std::nullopt};
    }
    if (auto st = files::ensure_dir(*dir); !st) {
        log::error("settings dir unavailable: {}", st.error());
        return {default_settings(), std::nullopt};
    }
    fs::path path = *dir / "settings.json";

    Settings record = default_settings();
    bool usable_path = true;
    std::error_code ec;
    const bool exists = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
    if (exists) {
        auto bytes = files::read_all(path);
        if (!bytes) {
            usable_path = move_aside(path, "could not be read");
        } else if (auto parsed = parse_settings(*bytes)) {
            record = std::move(*parsed);
        } else {
            // The reader's message may quote preference values, so it stays out of the log.
            usable_path = move_aside(path, "could not be parsed");
        }
    }
    if (!usable_path) return {std::move(record), std::nullopt};

    if (record.settingsVersion == 0) {
        quarantine_risky_corrections(record);
        record.settingsVersion = 1;
        (void)save_settings(path, record);  // a failed save only means the migration runs again next start
    }
    return {std::move(record), std::move(path)};
}

}  // namespace

std::optional<fs::path> data_dir() {
    // Only an absolute XDG_DATA_HOME counts; a relative one would depend on the working folder.
    if (auto xdg = env::raw("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / kIdentifier;
    if (auto home = env::raw("HOME"); home && !home->empty())
        return fs::path(*home) / ".local" / "share" / kIdentifier;
    return std::nullopt;
}

void load_settings() {
    Store& s = store();
    std::lock_guard load_lock(s.load_mu);
    {
        std::lock_guard lock(s.mu);
        if (s.loaded) return;
    }
    Loaded loaded = read_from_disk();
    std::lock_guard lock(s.mu);
    s.path = std::move(loaded.path);
    s.record = std::move(loaded.record);
    s.loaded = true;
}

bool settings_loaded() {
    Store& s = store();
    std::lock_guard lock(s.mu);
    return s.loaded;
}

Settings settings_snapshot() {
    Store& s = store();
    std::lock_guard lock(s.mu);
    if (!s.loaded) return default_settings();
    return s.record;
}

Status update_settings(const Change& change) {
    Store& s = store();
    std::lock_guard lock(s.mu);
    if (!s.loaded) return fail("settings not initialized");
    change(s.record);
    if (!s.path) return {};
    // The change stays in memory even when the save fails; the next successful save writes it.
    return save_settings(*s.path, s.record);
}

Status update_settings_or_undo(const Change& change) {
    Store& s = store();
    std::lock_guard lock(s.mu);
    if (!s.loaded) return fail("settings not initialized");
    Settings before = s.record;
    change(s.record);
    if (!s.path) return {};
    auto saved = save_settings(*s.path, s.record);
    if (!saved) s.record = std::move(before);
    return saved;
}

void add_corrections_applied(std::uint64_t n) {
    (void)update_settings([n](Settings& s) {
        // Saturate rather than wrap: a counter that jumps back to a small number would be plainly wrong.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - s.correctionsApplied;
        s.correctionsApplied += n < room ? n : room;
    });
}

Status store_hide_from_screen_capture(bool hidden) {
    return update_settings([hidden](Settings& s) { s.hideFromScreenCapture = hidden; });
}

Status mark_first_run_complete() {
    return update_settings([](Settings& s) { s.firstRunComplete = true; });
}

void reset_store_for_tests() {
    Store& s = store();
    std::lock_guard load_lock(s.load_mu);
    std::lock_guard lock(s.mu);
    s.loaded = false;
    s.path.reset();
    s.record = Settings{};
}

}  // namespace q::settings
