#pragma once
// Waiting in tests: poll a condition until it holds or a deadline passes, never a fixed sleep.

#include <chrono>
#include <thread>

namespace q::testing {

// How long a test waits for an outcome that will come: a program or a helper of the test up, a page's answer,
// the window manager's focus, a line in a log, a file written. A minute holds in the slowest build the tests
// run in (ASan and UBSan, 10 to 20 times slower) on a busy machine; a test that passes waits only as long as
// the work takes. A check that nothing more happens within a while keeps a length of its own.
inline constexpr std::chrono::seconds kWorkDeadline{60};

// Calls `done()` every `interval` until it returns true (-> true) or `timeout` has passed (-> false).
// `done` is always called at least once, and once more at the deadline.
template <class Done>
bool poll_until(std::chrono::steady_clock::duration timeout, Done&& done,
                std::chrono::steady_clock::duration interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
  }
}

}  // namespace q::testing
