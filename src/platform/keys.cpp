#include "platform/keys.h"

#include <sys/eventfd.h>
#include <unistd.h>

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

struct Posted {
    std::mutex mu;
    std::vector<KeyEvent> releases;
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Posted& posted() {
    static Posted p;
    return p;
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

void post_release(Key key) {
    Posted& p = posted();
    {
        std::lock_guard lock(p.mu);
        p.releases.push_back(KeyEvent{false, key, 0, false});
    }
    const std::uint64_t one = 1;
    if (p.fd >= 0) (void)!write(p.fd, &one, sizeof one);
}

int posted_releases_fd() {
    return posted().fd;
}

std::vector<KeyEvent> take_posted_releases() {
    Posted& p = posted();
    std::uint64_t count = 0;
    if (p.fd >= 0) (void)!read(p.fd, &count, sizeof count);
    std::lock_guard lock(p.mu);
    return std::exchange(p.releases, {});
}

}  // namespace q::platform::keys
