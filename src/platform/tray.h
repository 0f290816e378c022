#pragma once
// The notification-area icon and its menu. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace q::platform {

struct TrayEntry {
    std::string id;  // empty for a separator
    std::string label;
    bool enabled = true;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayEntry> entries;
    std::vector<std::uint8_t> icon_rgba;  // square RGBA; empty for none
    std::uint32_t icon_size = 0;
    std::function<void(const std::string& item_id)> on_item;
};

Status create_tray(const TraySpec& spec);
bool set_tray_item_enabled(const std::string& item_id, bool enabled);
bool set_tray_item_label(const std::string& item_id, const std::string& label);

}  // namespace q::platform
