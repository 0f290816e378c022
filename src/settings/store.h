#pragma once
// The one live copy of the preferences for the whole process. Readers take a snapshot copy; writers change the
// record through update_settings, which saves the whole record atomically while holding the lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.h"
#include "settings/settings.h"

namespace q::settings {

// $XDG_DATA_HOME (default ~/.local/share) joined with "com.quillomat.app"; nothing when neither HOME nor
// XDG_DATA_HOME is usable.
std::optional<std::filesystem::path> data_dir();

// Loads settings.json once per process (later calls do nothing). Never fails.
void load_settings();
bool settings_loaded();

Settings settings_snapshot();

using Change = std::function<void(Settings&)>;
Status update_settings(const Change& change);
// The same, except that a change whose save fails is taken back, so memory and file still agree.
Status update_settings_or_undo(const Change& change);

// Internal writers.
void add_corrections_applied(std::uint64_t n);
Status store_hide_from_screen_capture(bool hidden);
Status mark_first_run_complete();

// Tests only: forget the loaded store so the next load_settings reads the file again.
void reset_store_for_tests();

}  // namespace q::settings
