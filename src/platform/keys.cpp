/*
 * Matches key events coming back from the desktop against those the injector announced. An
 * announcement is queued, marked seen when the listener recognises it, and erased once its
 * handling is over, which wakes the waiter when the queue is empty. One mutex guards the
 * process-wide queue.
 */
#include "platform/keys.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace q::platform::keys {
namespace {

struct Expected {
    KeyEvent event;
    bool seen = false;  // matched by the listener, which is still handing it to its callback
};

struct Echoes {
    std::mutex mu;
    std::condition_variable seen;
    std::deque<Expected> expected;
};

Echoes& echoes() {
    static Echoes e;
    return e;
}

}  // namespace

bool same_key(const KeyEvent& a, const KeyEvent& b) {
    if (a.key != b.key) return false;
    return a.key != Key::other || a.code == b.code;
}

void expect_synthetic(Key key, bool press, std::uint32_t code) {
    std::lock_guard lock(echoes().mu);
    // The code is kept only for `other` keys, the only ones same_key() compares by code.
    echoes().expected.push_back({KeyEvent{press, key, key == Key::other ? code : 0, true}, false});
}

bool is_expected_synthetic(const KeyEvent& event) {
    std::lock_guard lock(echoes().mu);
    auto& q = echoes().expected;
    auto it = std::find_if(q.begin(), q.end(), [&](const Expected& x) {
        // Skipping seen entries lets two equal announcements match two events, the oldest first.
        return !x.seen && x.event.press == event.press && same_key(x.event, event);
    });
    if (it == q.end()) return false;
    it->seen = true;
    return true;
}

void synthetic_handled() {
    Echoes& e = echoes();
    {
        std::lock_guard lock(e.mu);
        // Erases every entry marked seen, not just the latest.
        std::erase_if(e.expected, [](const Expected& x) { return x.seen; });
    }
    e.seen.notify_all();
}

bool wait_synthetic_seen(std::chrono::milliseconds limit) {
    Echoes& e = echoes();
    std::unique_lock lock(e.mu);
    if (e.seen.wait_for(lock, limit, [&] { return e.expected.empty(); })) return true;
    // Without this, a late echo would still be taken for synthetic and the next wait would stall
    // on the leftovers.
    e.expected.clear();
    return false;
}

std::size_t pending_synthetic() {
    std::lock_guard lock(echoes().mu);
    // Entries already seen still count until synthetic_handled() erases them.
    return echoes().expected.size();
}

}  // namespace q::platform::keys
