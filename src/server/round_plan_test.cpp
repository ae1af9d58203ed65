// The round's places, counted without a server: the order servers are taken in,
// the bound on those asked at once, and the answers that free a place.
#include "server/round_plan.h"

#include <gtest/gtest.h>

namespace ravlin::server {
namespace {

using Servers = std::vector<std::string>;

TEST(RoundPlanTest, TakesInOrderUpToTheBoundAndRefillsAsAnswersCome) {
  RoundPlan plan;
  plan.waiting = {"c", "a", "b", "d"};
  plan.in_flight = 2;
  EXPECT_EQ(plan.Take(), (Servers{"c", "a"}));
  EXPECT_EQ(plan.Take(), Servers{});  // no free place
  EXPECT_FALSE(plan.Answered("b"));   // not asked yet: still waits
  EXPECT_TRUE(plan.Answered("a"));
  EXPECT_FALSE(plan.Answered("a"));  // answered once only
  EXPECT_EQ(plan.Take(), Servers{"b"});
  EXPECT_TRUE(plan.Answered("c"));
  EXPECT_TRUE(plan.Answered("b"));
  EXPECT_FALSE(plan.Over());
  EXPECT_EQ(plan.Take(), Servers{"d"});
  EXPECT_TRUE(plan.Answered("d"));
  EXPECT_TRUE(plan.Over());
}

TEST(RoundPlanTest, UnboundedTakesEveryServerAtOnce) {
  RoundPlan plan;
  EXPECT_TRUE(plan.Over());
  EXPECT_EQ(plan.Take(), Servers{});
  plan.waiting = {"x", "y", "z"};
  EXPECT_EQ(plan.Take(), (Servers{"x", "y", "z"}));
  EXPECT_EQ(plan.asking.size(), 3u);
  EXPECT_FALSE(plan.Over());
}

}  // namespace
}  // namespace ravlin::server
