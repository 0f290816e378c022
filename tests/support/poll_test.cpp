/*
 * Checks that poll_until stops at the first true result, never gives up before the timeout, and
 * asks once even when there is no time to wait.
 */
#include "support/poll.h"

#include <gtest/gtest.h>

namespace q::testing {
namespace {

using namespace std::chrono_literals;

TEST(PollUntil, ReturnsTrueAsSoonAsTheConditionHolds) {
  int calls = 0;
  EXPECT_TRUE(poll_until(10s, [&] { return ++calls == 3; }, 1ms));
  // A fourth call would mean polling went on after the condition held.
  EXPECT_EQ(calls, 3);
}

TEST(PollUntil, GivesUpAtTheDeadlineAfterALastCheck) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(poll_until(50ms, [&] { ++calls; return false; }, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_GE(calls, 3);  // at 0, 20, 40 ms and once more at the deadline
}

TEST(PollUntil, ZeroTimeoutStillChecksOnce) {
  int calls = 0;
  EXPECT_TRUE(poll_until(0s, [&] { return ++calls == 1; }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace q::testing
