#pragma once
// Process-wide switches shared by the shell, the tray and the push-to-talk key handler; false at start.
#include <atomic>

namespace q::shell {

std::atomic<bool>& dictation_enabled_flag();  // set by the engine load, never cleared
std::atomic<bool>& dictation_paused_flag();   // written only by the tray's dictation items

}  // namespace q::shell
