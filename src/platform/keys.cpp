#include "platform/keys.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace q::platform::keys {
namespace {

struct Expected {
    std::uint32_t code = 0;
    bool press = true;
    std::uint64_t place = 0;
    bool seen = false;  // matched by the listener, which is still handing it to its callback
};

// Announcements no listener will ever read (one that stopped) are not kept for ever.
constexpr std::size_t kMostKept = 4096;

struct Echoes {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<Expected> expected;
    std::uint64_t last = 0;
    std::atomic<bool> listening{false};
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

std::uint64_t expect_synthetic(std::uint32_t code, bool press) {
    Echoes& e = echoes();
    std::lock_guard lock(e.mu);
    e.expected.push_back({code, press, ++e.last, false});
    if (e.expected.size() > kMostKept) e.expected.pop_front();
    return e.last;
}

std::uint64_t last_announced() {
    std::lock_guard lock(echoes().mu);
    return echoes().last;
}

bool is_expected_synthetic(std::uint32_t code, bool press) {
    std::lock_guard lock(echoes().mu);
    auto& q = echoes().expected;
    auto it = std::find_if(q.begin(), q.end(),
                           [&](const Expected& x) { return !x.seen && x.press == press && x.code == code; });
    if (it == q.end()) return false;
    it->seen = true;
    return true;
}

void synthetic_handled() {
    Echoes& e = echoes();
    {
        std::lock_guard lock(e.mu);
        std::erase_if(e.expected, [](const Expected& x) { return x.seen; });
    }
    e.changed.notify_all();
}

void passed_synthetic(std::uint64_t place) {
    Echoes& e = echoes();
    {
        std::lock_guard lock(e.mu);
        std::erase_if(e.expected, [&](const Expected& x) { return !x.seen && x.place <= place; });
    }
    e.changed.notify_all();
}

bool wait_synthetic_seen(std::chrono::milliseconds limit) {
    Echoes& e = echoes();
    std::unique_lock lock(e.mu);
    const std::uint64_t upto = e.last;
    return e.changed.wait_for(lock, limit, [&] {
        return !e.listening || std::none_of(e.expected.begin(), e.expected.end(),
                                            [&](const Expected& x) { return x.place <= upto; });
    });
}

std::size_t pending_synthetic() {
    std::lock_guard lock(echoes().mu);
    // Entries already seen still count until synthetic_handled() erases them.
    return echoes().expected.size();
}

void set_listening(bool listening) {
    Echoes& e = echoes();
    e.listening = listening;
    if (listening) return;
    {
        std::lock_guard lock(e.mu);
        e.expected.clear();
    }
    e.changed.notify_all();
}

bool listening() {
    return echoes().listening.load();
}

}  // namespace q::platform::keys
