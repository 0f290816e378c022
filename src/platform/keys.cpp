#include "platform/keys.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace q::platform::keys {
namespace {

struct Echoes {
    std::mutex mu;
    std::condition_variable seen;
    std::deque<std::pair<Key, bool>> expected;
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

void expect_synthetic(Key key, bool press) {
    std::lock_guard lock(echoes().mu);
    echoes().expected.emplace_back(key, press);
}

bool is_expected_synthetic(const KeyEvent& event) {
    std::lock_guard lock(echoes().mu);
    auto& q = echoes().expected;
    return !q.empty() && q.front().first == event.key && q.front().second == event.press;
}

void synthetic_handled() {
    Echoes& e = echoes();
    {
        std::lock_guard lock(e.mu);
        if (!e.expected.empty()) e.expected.pop_front();
    }
    e.seen.notify_all();
}

bool wait_synthetic_seen(std::chrono::milliseconds limit) {
    Echoes& e = echoes();
    std::unique_lock lock(e.mu);
    if (e.seen.wait_for(lock, limit, [&] { return e.expected.empty(); })) return true;
    e.expected.clear();
    return false;
}

std::size_t pending_synthetic() {
    std::lock_guard lock(echoes().mu);
    return echoes().expected.size();
}

}  // namespace q::platform::keys
