#pragma once
// Global keys: every key press and release of the desktop, whichever window has the focus, and every press of
// a mouse button or step of the wheel, delivered in order on the listening thread. The program's own injected
// events come back through the same listener; the injector announces each one before sending it, so the
// listener can mark the echo as synthetic.
#include <chrono>
#include <cstddef>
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
    // The platform's code of the key on its device, whatever the layout makes of it; two `other` keys are
    // equal when their codes are.
    std::uint32_t code = 0;
    bool synthetic = false;  // the echo of an event this program injected
    // When the hands did it, in milliseconds on the display's own clock (it wraps around). Rules about how
    // long a key was held go by these times, so a listener that runs late still reads the keys as they were
    // pressed.
    std::uint32_t time = 0;
};

bool same_key(const KeyEvent& a, const KeyEvent& b);

// From one event's time to a later one's, across the clock's wrap.
inline std::chrono::milliseconds between(std::uint32_t earlier, std::uint32_t later) {
    return std::chrono::milliseconds(static_cast<std::uint32_t>(later - earlier));
}

using KeyCallback = std::function<void(const KeyEvent&)>;

// Runs the listener on the calling thread and returns only with the error that stopped it (or when the
// display went away). Implemented by the platform backend.
Status listen_global_keys(const KeyCallback& on_key);

// The echo bookkeeping between the injector and the listener. It only ever decides about events that come
// from the device the injector types with: what the user's own keyboard sends is the user's whatever was
// announced. Events are matched by the key's code and direction, never by what the layout makes of the key.
//
// Injector: announce one event just before sending it; answers its place in the order of announcements.
std::uint64_t expect_synthetic(std::uint32_t code, bool press);
// The place of the newest announcement (0 before the first).
std::uint64_t last_announced();
// Listener: whether this event is an announced one not yet seen (the oldest such); the listener marks it
// synthetic, hands it to its callback and then calls synthetic_handled(), so a waiter only wakes once the key
// handler has dealt with it.
bool is_expected_synthetic(std::uint32_t code, bool press);
void synthetic_handled();
// Listener: every event announced up to `place` has been sent before something the listener has now read, so
// an echo of them not seen yet never comes (the server makes none for a press of a key its device holds
// already). Nothing else ever forgets an announcement: however late the listener runs, its echoes are still
// known when they arrive.
void passed_synthetic(std::uint64_t place);
// Injector: waits until the listener is past every event announced so far; false when it was not within
// `limit` (the announcements stay, for the listener to match when it gets there).
bool wait_synthetic_seen(std::chrono::milliseconds limit);
// Announced events the listener is not past yet.
std::size_t pending_synthetic();
// Whether a listener runs to see the echoes; while none does, waiting for them ends at once.
void set_listening(bool listening);
bool listening();

}  // namespace q::platform::keys
