#pragma once
// The tray icon and its menu: pause and resume dictation, the meeting item, the manager window and Quit.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "core/result.h"
#include "platform/tray.h"

namespace q::shell {

inline constexpr const char* kTrayId = "quillomat-tray";
inline constexpr const char* kTrayTooltip = "Quillomat — hold Left Ctrl to talk";

std::vector<platform::TrayEntry> tray_entries();

// Items' enabled state from the two flags as they are now: start when dictation is not active, stop when it is.
void sync_dictation_items();

// Builds the menu and the icon; the first failure is returned.
Status build_tray(const std::optional<app::Icon>& icon);

// What each item does; `toggle_meeting` is the meetings subsystem's toggle (nothing when absent).
void on_tray_menu_event(const std::string& item_id);
void set_meeting_toggle(std::function<void()> toggle);

}  // namespace q::shell
