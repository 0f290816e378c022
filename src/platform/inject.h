#pragma once
// Synthetic key events into whatever window has the focus, the way the user would type them.
#include <chrono>

#include "core/result.h"
#include "platform/keys.h"

namespace q::platform::inject {

class Injector {
  public:
    virtual ~Injector() = default;
    // Releases the modifier keys the user still holds, so a Ctrl+V is not read as Ctrl+Shift+V or Ctrl+Alt+V,
    // and remembers them.
    virtual Status release_held_modifiers() = 0;
    // Presses again what release_held_modifiers let go. Without this, the user's own release of a key held
    // through a paste would never come (the server already has it up), and a recording held with it would
    // never end.
    virtual Status restore_modifiers() = 0;
    // One press or release; only left_ctrl, left_shift and v are ever sent.
    virtual Status send(keys::Key key, bool press) = 0;
    // Waits until the key listener has seen every event sent so far; false when it did not in time.
    virtual bool wait_seen(std::chrono::milliseconds limit) = 0;
};

// The installed injector: the system's unless a test installed another.
Injector& injector();
void set_injector(Injector* replacement);  // nullptr restores the system's
Injector& system_injector();

}  // namespace q::platform::inject
