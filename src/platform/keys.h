#pragma once
// Global keys: every key press and release of the desktop, whichever window has the focus, delivered in order
// on the listening thread. The program's own injected events come back through the same listener; the
// injector announces each one before sending it, so the listener can mark the echo as synthetic.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/result.h"

namespace q::platform::keys {

// Left and right modifiers are told apart; a key without an identity of its own is `other` with its code.
enum class Key : std::uint8_t {
    other,
    left_ctrl,
    right_ctrl,
    left_shift,
    right_shift,
    left_alt,
    right_alt,
    escape,
    v,
    m,
    insert
};

struct KeyEvent {
    bool press = true;  // false: release
    Key key = Key::other;
    std::uint32_t code =
        0;  // the platform's code of an `other` key; two `other` keys are equal when codes are
    bool synthetic = false;  // the echo of an event this program injected
};

bool same_key(const KeyEvent& a, const KeyEvent& b);

using KeyCallback = std::function<void(const KeyEvent&)>;

// Runs the listener on the calling thread and returns only with the error that stopped it (or when the
// display went away). Implemented by the platform backend.
Status listen_global_keys(const KeyCallback& on_key);

// The echo bookkeeping between the injector and the listener.
// Injector: announce one event just before sending it.
void expect_synthetic(Key key, bool press);
// Listener: whether this event is the oldest announced one not yet seen; the listener marks it synthetic,
// hands it to its callback and then calls synthetic_handled(), so a waiter only wakes once the key handler
// has dealt with it.
bool is_expected_synthetic(const KeyEvent& event);
void synthetic_handled();
// Injector: waits until every announced event was handled by the listener. On timeout the announcements are
// forgotten (the listener may not be running) and the answer is false.
bool wait_synthetic_seen(std::chrono::milliseconds limit);
// Announced events not yet seen.
std::size_t pending_synthetic();

// A release the server swallowed: the user let go of a key while the injector held it up, so no event of
// it will ever come. The injector hands it here and the listener delivers it to its callback, on its own
// thread and in its turn, as the user's release.
void post_release(Key key);
// Listener: a descriptor that is readable while posted releases wait, and taking them (oldest first).
int posted_releases_fd();
std::vector<KeyEvent> take_posted_releases();

}  // namespace q::platform::keys
