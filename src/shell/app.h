#pragma once
// What any thread may ask of the running application. Each request is carried out on the main loop.
#include <string>

#include "core/json.h"

namespace q::shell {

void request_exit(int code);
// Ends the event loop like an exit, runs the exit hook, then starts the program anew.
void request_restart();

void set_tray_item_label(const std::string& item_id, const std::string& label);
void set_tray_item_enabled(const std::string& item_id, bool enabled);
void show_manager();
void hide_window(const std::string& label);

// An event to every window that listens to it.
void emit_event(const std::string& name, const json::Value& payload);

}  // namespace q::shell
