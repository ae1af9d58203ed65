// The round's side of health: the stacks shown by server, the stacks an answer turns
// unhealthy (pure), and the one task request on the bed's health daemon: none when the
// shown stacks are whole, one for those that are short.
#include "dashboard/health_round.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/stack.h"
#include "testbed/testbed_env.h"

namespace ravlin::dashboard {
namespace {

server::DeployedStack Stack(std::optional<std::uint64_t> running,
                            std::optional<std::uint64_t> desired, bool deployed = true) {
  server::DeployedStack s;
  s.deployed = deployed;
  s.services.push_back({"app", "img", false, running, desired});
  return s;
}

TEST(HealthRoundTest, StacksTurnedUnhealthy) {
  const server::ServerStacks before = {
      {"whole", Stack(1, 1)},       {"zero", Stack(0, 0)}, {"short", Stack(1, 2)},
      {"uncounted", Stack({}, {})}, {"gone", Stack(1, 1)}, {"idle", Stack(1, 1, false)},
      {"stays", Stack(2, 2)},
  };
  const server::ServerStacks after = {
      {"whole", Stack(0, 1)},     {"zero", Stack(1, 3)}, {"short", Stack(0, 2)},
      {"uncounted", Stack(0, 1)}, {"new", Stack(0, 1)},  {"idle", Stack(0, 1, false)},
      {"stays", Stack(2, 2)},
  };
  // Short before stays quiet; so does a stack new to the server, and one not deployed.
  EXPECT_EQ(TurnedUnhealthy(before, after),
            (std::vector<std::string>{"uncounted", "whole", "zero"}));
}

TEST(HealthRoundTest, ShownStacksByServer) {
  config::App a, b, c;
  a.server = b.server = "s1";
  c.server = "s2";
  a.env = {{"STACK_NAME", "one"}};
  b.env = {{"STACK_NAME", "two"}};
  c.env = {{"STACK_NAME", "one"}};
  EXPECT_EQ(ShownStacks({a, b, c}), (StacksByServer{{"s1", {"one", "two"}}, {"s2", {"one"}}}));
}

class TestbedHealthRound : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    auto cl = server::New(bed_.Get("HEALTH_SERVER"), bed_.ServerSettings());
    ASSERT_TRUE(cl) << cl.error().Text();
    client_ = *cl;
  }
  testbed::Env bed_;
  std::shared_ptr<server::EngineClient> client_;
};

// The shown stacks decide: whole ones cost nothing; short ones, one list with their reasons.
TEST_F(TestbedHealthRound, OneTaskRequestForTheShownStacksThatAreShort) {
  // Every stack of the bed's own (a pty test may add one of its own meanwhile). A crashing
  // task runs for a moment now and then, and a bed just started has not failed one yet: the
  // bed is asked until every short stack has its reason.
  const StacksByServer::mapped_type all = {"full",     "degraded", "noimage",
                                           "unplaced", "crashing", "zero"};
  const std::set<std::string> short_ones = {"crashing_app", "degraded_app", "noimage_app",
                                            "unplaced_app"};
  std::vector<server::Service> services;
  server::ServerStacks stacks;
  std::set<std::string> names;
  std::string failed;
  testbed::WaitFor(
      [&] {
        auto got = server::GetAllDeployedServices(*client_);
        if (!got) {
          failed = got.error().Text();
          return false;
        }
        services = std::move(*got);
        stacks = server::detail::StacksFromServices(services);
        ServerReasons every =
            AskReasons(*client_, services, stacks, &all, std::chrono::system_clock::now());
        names.clear();
        for (const auto& [name, reason] : every.reasons) names.insert(name);
        return every.asked && !every.failure && names == short_ones;
      },
      std::chrono::seconds(60));
  ASSERT_EQ(names, short_ones) << failed;
  const auto now = std::chrono::system_clock::now();

  const StacksByServer::mapped_type whole = {"full", "zero"};
  ServerReasons none = AskReasons(*client_, services, stacks, &whole, now);
  EXPECT_FALSE(none.asked);
  EXPECT_TRUE(none.reasons.empty());

  const StacksByServer::mapped_type down = {"full", "noimage"};
  ServerReasons one = AskReasons(*client_, services, stacks, &down, now);
  EXPECT_TRUE(one.asked);
  EXPECT_FALSE(one.failure);
  ASSERT_EQ(one.reasons.size(), 1u);
  EXPECT_EQ(one.reasons.begin()->first, "noimage_app");
  EXPECT_EQ(
      one.reasons.begin()->second.error,
      "No such image: sha256:0000000000000000000000000000000000000000000000000000000000000000");
}

}  // namespace
}  // namespace ravlin::dashboard
