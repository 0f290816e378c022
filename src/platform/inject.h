#pragma once
// Synthetic key events into whatever window has the focus, the way the user would type them.
#include <chrono>
#include <span>

#include "core/result.h"
#include "platform/keys.h"

namespace q::platform::inject {

class Injector {
  public:
    virtual ~Injector() = default;
    // Waits until the user holds no modifier and no key of a paste chord (the V of the hotkey that asked
    // for the paste), at most `limit`; false when something is still held then.
    virtual bool wait_hands_off(std::chrono::milliseconds limit) = 0;
    // Starts a chord. Releases the modifier keys the user still holds, so a Ctrl+V is not read as Ctrl+Shift+V
    // or Ctrl+Alt+V, and remembers them; a V still held is let go too, or our own V would make no event. The
    // chord's own modifiers (`chord`) are left down: the user's Ctrl does for the Ctrl of Ctrl+V, and is never
    // lifted.
    virtual Status release_held_modifiers(std::span<const keys::Key> chord) = 0;
    // Ends the chord, whether it was typed whole or stopped midway: lets go of every key the chord pressed and
    // has not let go of yet, then presses again every modifier the user holds that is up now (those
    // release_held_modifiers let go, and a chord key the user pressed while the chord was typed, which our
    // chord's release lifted). A key the user let go of meanwhile stays up.
    virtual Status restore_modifiers() = 0;
    // One press or release; only left_ctrl, left_shift, v and insert are ever sent. A layout without the key
    // gets it for the moment on a key code it does not use (given back by end_paste).
    virtual Status send(keys::Key key, bool press) = 0;
    // Waits until the key listener is past every event sent so far; false when it was not in time.
    virtual bool wait_seen(std::chrono::milliseconds limit) = 0;
    // The paste the chord was for is over (the window took the text, or never will): what the chord borrowed
    // from the layout goes back.
    virtual void end_paste() {}
};

// The installed injector: the system's unless a test installed another.
Injector& injector();
void set_injector(Injector* replacement);  // nullptr restores the system's
Injector& system_injector();

// At exit, whatever ends the program: no chord starts any more; one being typed gets up to `limit` to finish;
// then our keyboard lets go of every key it still holds, the chord's and those it holds for the user (see
// release_held_modifiers), or the key would stay down after the program is gone, whoever lets go of it. A key
// the user holds at that moment reads up until it is pressed again.
void let_go_of_everything(std::chrono::milliseconds limit);

}  // namespace q::platform::inject
