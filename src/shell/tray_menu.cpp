/*
 * Connects the tray to the dictation flags: a click changes the paused flag and then the two menu
 * items, so that one of start and stop is enabled and the other is not. The item ids link the
 * entry list, the enabling calls and the click handler, so an id must be changed in all of them
 * together.
 */
#include "shell/tray_menu.h"

#include "shell/app.h"
#include "shell/flags.h"
#include "shell/windows.h"

namespace q::shell {

namespace {
// Allocated once and never freed, so no static destructor can take the function away while the
// process ends.
std::function<void()>& meeting_toggle() {
    static auto* f = new std::function<void()>();
    return *f;
}
}  // namespace

// Entries with an empty id and label stand between the groups; the click handler has no branch for
// them.
std::vector<platform::TrayEntry> tray_entries() {
    return {
        {"tray_start", "Start dictation", true},
        {"tray_stop", "Stop dictation", true},
        {"", "", true},
        {"tray_meeting", "Start meeting recording", true},
        {"", "", true},
        {"tray_settings", "Settings", true},
        {"", "", true},
        {"tray_quit", "Quit", true},
    };
}

void sync_dictation_items() {
    // Enabled and not paused gives active, so stop is enabled and start greyed. When dictation is
    // not enabled, the paused flag makes no difference.
    bool active = dictation_enabled_flag().load() && !dictation_paused_flag().load();
    platform::set_tray_item_enabled("tray_start", !active);
    platform::set_tray_item_enabled("tray_stop", active);
}

Status build_tray(const std::optional<app::Icon>& icon) {
    platform::TraySpec spec;
    spec.id = kTrayId;
    spec.tooltip = kTrayTooltip;
    spec.entries = tray_entries();
    if (icon && icon->width == icon->height) {
        spec.icon_rgba = icon->rgba;
        spec.icon_size = icon->width;
    }
    spec.on_item = on_tray_menu_event;
    if (auto built = platform::create_tray(spec); !built) return built;
    // Has to follow create_tray, as the entries all start out enabled and the items must exist
    // before they can be changed.
    sync_dictation_items();
    return {};
}

void on_tray_menu_event(const std::string& item_id) {
    if (item_id == "tray_quit") {
        request_exit(0);
    } else if (item_id == "tray_stop") {
        // Stopping only pauses: the enabled flag stays as it was.
        dictation_paused_flag().exchange(true);
        platform::set_tray_item_enabled("tray_start", true);
        platform::set_tray_item_enabled("tray_stop", false);
    } else if (item_id == "tray_start") {
        dictation_paused_flag().exchange(false);
        platform::set_tray_item_enabled("tray_start", false);
        platform::set_tray_item_enabled("tray_stop", true);
    } else if (item_id == "tray_meeting") {
        // Without a toggle the click does nothing; calling an empty function would throw.
        if (meeting_toggle()) meeting_toggle()();
    } else if (item_id == "tray_settings") {
        show_manager_window();
    }
}

void set_meeting_toggle(std::function<void()> toggle) { meeting_toggle() = std::move(toggle); }

}  // namespace q::shell
