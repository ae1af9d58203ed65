/*
 * Drives the queue with made-up time points, so deadlines pass without sleeping. The tests add
 * entries, look at what is pending, then drain the queue and compare the order. The queue keeps
 * keys in a second map beside the ordered entries, so replacing, cancelling and firing are each
 * checked for leaving the two in step.
 */
#include "tui/timer_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlin::tui {
namespace {

using namespace std::chrono_literals;
using Queue = TimerQueue<std::string>;
const Queue::Clock::time_point kT0{};

// Pops until nothing is due at now; entries with later deadlines stay in q.
std::vector<std::string> PopAll(Queue& q, Queue::Clock::time_point now) {
  std::vector<std::string> out;
  while (auto v = q.PopDue(now)) out.push_back(*v);
  return out;
}

TEST(TimerQueueTest, DueInDeadlineOrderTiesInInsertionOrder) {
  Queue q;
  q.Add(kT0 + 30ms, "c");
  q.Add(kT0 + 10ms, "a1");
  q.Add(kT0 + 20ms, "b");
  q.Add(kT0 + 10ms, "a2");
  q.Add(kT0 + 10ms, "a3");
  EXPECT_EQ(q.NextDeadline(), kT0 + 10ms);
  EXPECT_EQ(q.DueCount(kT0 + 9ms), 0u);
  EXPECT_FALSE(q.PopDue(kT0 + 9ms).has_value());
  // A deadline equal to now is due: three entries at 10 ms plus "b" at exactly 20 ms.
  EXPECT_EQ(q.DueCount(kT0 + 20ms), 4u);
  EXPECT_EQ(PopAll(q, kT0 + 20ms), (std::vector<std::string>{"a1", "a2", "a3", "b"}));
  EXPECT_EQ(q.NextDeadline(), kT0 + 30ms);
  EXPECT_EQ(PopAll(q, kT0 + 1h), std::vector<std::string>{"c"});
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.NextDeadline().has_value());
}

TEST(TimerQueueTest, SameKeyReplacesThePendingEntry) {
  Queue q;
  q.Add(kT0 + 100ms, "tick 1", "spinner/1");
  q.Add(kT0 + 50ms, "blink", "input/1");
  // Add cancels "tick 1" first, so five adds leave four entries and the spinner fires at 150 ms,
  // after "blink".
  q.Add(kT0 + 150ms, "tick 2", "spinner/1");
  q.Add(kT0 + 10ms, "plain");
  q.Add(kT0 + 10ms, "plain again");  // no key: both stay
  EXPECT_EQ(q.size(), 4u);
  EXPECT_EQ(PopAll(q, kT0 + 1h),
            (std::vector<std::string>{"plain", "plain again", "blink", "tick 2"}));
  // A key is free again once its entry has fired.
  q.Add(kT0 + 5ms, "tick 3", "spinner/1");
  EXPECT_EQ(PopAll(q, kT0 + 5ms), std::vector<std::string>{"tick 3"});
}

TEST(TimerQueueTest, CancellingRemovesTheEntry) {
  Queue q;
  q.Add(kT0 + 10ms, "a", "k1");
  q.Add(kT0 + 20ms, "b", "k2");
  EXPECT_TRUE(q.Cancel("k1"));
  EXPECT_FALSE(q.Cancel("k1"));
  EXPECT_FALSE(q.Cancel("absent"));
  EXPECT_EQ(q.NextDeadline(), kT0 + 20ms);
  EXPECT_EQ(q.DueCount(kT0 + 1h), 1u);
  EXPECT_EQ(PopAll(q, kT0 + 1h), std::vector<std::string>{"b"});
  EXPECT_FALSE(q.Cancel("k2"));  // fired: nothing left to cancel
}

}  // namespace
}  // namespace ravlin::tui
