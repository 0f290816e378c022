#pragma once
// Global keys: every key press and release of the desktop, whichever window has the focus, and every press of
// a mouse button or step of the wheel, delivered in order on the listening thread. The program's own injected
// events come back through the same listener; the injector announces each one before sending it, so the
// listener can mark the echo as synthetic.
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/result.h"

namespace q::platform::keys {

// Left and right modifiers are told apart; a key without an identity of its own is `other` with its code.
// `pointer` is a mouse button going down or up, or a step of the wheel: the mouse was used. It only ever comes as
// a press.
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
    insert,
    pointer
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

// The echo bookkeeping between the injector and the listener. It only ever decides about events that come
// from the device the injector types with: what the user's own keyboard sends is the user's whatever was
// announced.
// Injector: announce one event just before sending it (`code` as in KeyEvent, for an `other` key).
void expect_synthetic(Key key, bool press, std::uint32_t code = 0);
// Listener: whether this event is an announced one not yet seen (the oldest such); the listener marks it
// synthetic, hands it to its callback and then calls synthetic_handled(), so a waiter only wakes once the key
// handler has dealt with it. An announcement whose echo never comes does not hold up the ones after it.
bool is_expected_synthetic(const KeyEvent& event);
void synthetic_handled();
// Injector: waits until every announced event was handled by the listener. On timeout the announcements are
// forgotten (the listener may not be running) and the answer is false.
bool wait_synthetic_seen(std::chrono::milliseconds limit);
// Announced events not yet seen.
std::size_t pending_synthetic();

}  // namespace q::platform::keys
