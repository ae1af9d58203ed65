// GetAppStatuses against the real test bed: dockerd in swarm mode behind sshd, services with
// the stack labels (tests/testbed/README.md lists them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <unordered_set>

#include "base/log.h"
#include "server/app_statuses.h"
#include "server/client.h"
#include "server/stack.h"
#include "server/test_stacks.h"
#include "support/log_capture.h"
#include "testbed/testbed_env.h"

namespace ravlin::server {
namespace {

using testing::HasSubstr;
using testing::UnorderedElementsAre;

using testbed::SshPidsOnPort;
using testbed::WaitFor;

// Every service of the test bed runs no task: --replicas 0.
ServiceSummary Idle(const std::string& name) { return {name, "busybox:latest", false, 0, 0}; }

// The services of stack in the order the Engine listed them.
std::vector<ServiceSummary> InListOrder(const std::vector<Service>& listed,
                                        const std::string& stack) {
  std::vector<ServiceSummary> out;
  for (const Service& s : listed) {
    if (s.spec_labels.at("com.docker.stack.namespace") == stack) out.push_back(Idle(s.name));
  }
  return out;
}

std::vector<std::string> Names(const std::vector<ServiceSummary>& services) {
  std::vector<std::string> out;
  for (const auto& s : services) out.push_back(s.name);
  return out;
}

class TestbedAppStatuses : public testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    settings_ = bed_.ServerSettings();
  }
  testbed::Env bed_;
  Settings settings_;
};

TEST_F(TestbedAppStatuses, TwoServersGiveEveryVersionedStack) {
  // Several apps per server: still one client and one service list per server.
  auto statuses = GetAppStatuses({"tb-swarm1", "tb-swarm2", "tb-swarm1", "tb-swarm1"}, settings_);
  ASSERT_TRUE(statuses) << statuses.error().Text();

  // The order in which swarm1 lists the two versioned services of "multi" decides its entry.
  auto cl = New("tb-swarm1", settings_);
  ASSERT_TRUE(cl) << cl.error().Text();
  auto listed = (*cl)->ServiceList(GetAllStacksFilter());
  ASSERT_TRUE(listed) << listed.error().Text();
  int app = -1, db = -1;
  for (int i = 0; i < static_cast<int>(listed->size()); ++i) {
    const auto& labels = (*listed)[i].spec_labels;
    auto v = labels.find("tessaly.multi.version");
    if (v != labels.end() && v->second == "1.0.0+1") app = i;
    if (v != labels.end() && v->second == "2.0.0+2") db = i;
    // The filter leaves out the service that belongs to no stack.
    EXPECT_TRUE(labels.contains("com.docker.stack.namespace"));
  }
  ASSERT_GE(app, 0);
  ASSERT_GE(db, 0);
  DeployedStack multi =
      app > db ? DeployedStack{.version = "1.0.0+1", .auto_update = "true"}
               : DeployedStack{.version = "2.0.0+2", .chaos = "false", .auto_update = "false"};
  multi.services = InListOrder(*listed, "multi");
  EXPECT_THAT(Names(multi.services), UnorderedElementsAre("multi_app", "multi_db"));
  // A stack's services include those without labels of its own.
  const auto mixed_services = InListOrder(*listed, "mixed");
  EXPECT_THAT(Names(mixed_services), UnorderedElementsAre("mixed_app", "mixed_worker"));

  // "shared" is on both servers: each server keeps its own, both "deployed".
  AppStatuses want = {
      {"tb-swarm1",
       {
           {"web",
            {.deployed = true,
             .version = "1.2.0+5.4",
             .auto_update = "false",
             .services = {Idle("web_app")}}},
           // A service without the version label changes nothing, before or after the other.
           {"mixed",
            {.deployed = true,
             .version = "0.3.1+1.0",
             .auto_update = "false",
             .services = mixed_services}},
           {"multi", multi},
           {"chaos",
            {.deployed = true,
             .version = "3.1.0+2.0",
             .chaos = "true",
             .chaos_version = "8f0e2c1+U",
             .auto_update = "true",
             .services = {Idle("chaos_app")}}},
           {"shared",
            {.deployed = true,
             .version = "1.0.0+1",
             .auto_update = "false",
             .services = {Idle("shared_app")}}},
       }},
      {"tb-swarm2",
       {
           {"shared",
            {.deployed = true,
             .version = "2.0.0+2",
             .auto_update = "false",
             .services = {Idle("shared_app")}}},
           {"solo",
            {.deployed = true,
             .version = "0.1.0",
             .auto_update = "false",
             .services = {Idle("solo_app")}}},
       }},
  };
  // "plain" carries no version label of its own (only another stack's) and has no entry.
  EXPECT_EQ(*statuses, want);
}

// Same-named stacks on two servers stay apart, whichever server answers first.
TEST_F(TestbedAppStatuses, SameStackOnTwoServersKeepsEachServersOwn) {
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    auto statuses = GetAppStatuses({"tb-swarm1", "tb-swarm2"}, settings_);
    ASSERT_TRUE(statuses) << statuses.error().Text();
    ASSERT_TRUE(statuses->contains("tb-swarm1") && statuses->contains("tb-swarm2"));
    const DeployedStack& one = statuses->at("tb-swarm1").at("shared");
    const DeployedStack& two = statuses->at("tb-swarm2").at("shared");
    EXPECT_EQ(one.version, "1.0.0+1");
    EXPECT_EQ(two.version, "2.0.0+2");
    EXPECT_TRUE(one.deployed && two.deployed);
    // solo runs on swarm2 alone.
    EXPECT_FALSE(statuses->at("tb-swarm1").contains("solo"));
  }
}

TEST_F(TestbedAppStatuses, OneServerKeepsTheStatusOfItsStacks) {
  testsupport::LogCapture log;
  auto statuses = GetAppStatuses({"tb-swarm2"}, settings_);

  ASSERT_TRUE(statuses) << statuses.error().Text();
  AppStatuses want = {
      {"tb-swarm2",
       {
           {"shared",
            {.deployed = true,
             .version = "2.0.0+2",
             .auto_update = "false",
             .services = {Idle("shared_app")}}},
           {"solo",
            {.deployed = true,
             .version = "0.1.0",
             .auto_update = "false",
             .services = {Idle("solo_app")}}},
       }},
  };
  EXPECT_EQ(*statuses, want);
  EXPECT_TRUE(log.Has(
      "retrieved app statuses: shared: status=\"deployed\" version=\"2.0.0+2\" "
      "autoUpdate=\"false\"; solo: status=\"deployed\" version=\"0.1.0\" autoUpdate=\"false\""))
      << testing::PrintToString(log.Lines());
}

TEST_F(TestbedAppStatuses, TwoServersInTheDebugLine) {
  testsupport::LogCapture log;
  auto statuses = GetAppStatuses({"tb-swarm2", "tb-swarm1"}, settings_);
  ASSERT_TRUE(statuses) << statuses.error().Text();
  const std::string line = detail::FormatAppStatuses(*statuses);
  EXPECT_THAT(line, HasSubstr("; tb-swarm1/shared: status=\"deployed\" version=\"1.0.0+1\" "
                              "autoUpdate=\"false\"; tb-swarm1/web: "));
  EXPECT_THAT(line, HasSubstr("; tb-swarm2/shared: status=\"deployed\" version=\"2.0.0+2\" "
                              "autoUpdate=\"false\"; tb-swarm2/solo: "));
  EXPECT_TRUE(log.Has("retrieved app statuses: " + line)) << testing::PrintToString(log.Lines());
}

TEST_F(TestbedAppStatuses, OneServersStacksAlone) {
  auto two = New("tb-swarm2", settings_);
  ASSERT_TRUE(two) << two.error().Text();
  auto stacks = ReadServerStacks(**two);
  ASSERT_TRUE(stacks) << stacks.error().Text();
  auto statuses = GetAppStatuses({"tb-swarm2"}, settings_);
  ASSERT_TRUE(statuses) << statuses.error().Text();
  EXPECT_EQ(*stacks, statuses->at("tb-swarm2"));

  auto cl = New("tb-swarm1", settings_);
  ASSERT_TRUE(cl) << cl.error().Text();
  auto read = ReadServerStacks(**cl);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->at("web").services, std::vector<ServiceSummary>{Idle("web_app")});

  // Stopped before it starts: no ssh set-up.
  std::set<int> before;
  for (const auto& c : testbed::Children()) before.insert(c.pid);
  std::stop_source stop;
  stop.request_stop();
  auto stopped = GetAppStatuses({"tb-swarm1"}, settings_, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "stopped before every server answered");
  for (const auto& c : testbed::Children()) EXPECT_TRUE(before.contains(c.pid)) << c.comm;
}

TEST_F(TestbedAppStatuses, NoAppsContactNoServer) {
  std::set<int> before;
  for (const auto& c : testbed::Children()) before.insert(c.pid);
  auto statuses = GetAppStatuses({}, settings_);
  ASSERT_TRUE(statuses) << statuses.error().Text();
  EXPECT_TRUE(statuses->empty());
  for (const auto& c : testbed::Children()) EXPECT_TRUE(before.contains(c.pid)) << c.comm;
}

TEST_F(TestbedAppStatuses, FailedServiceListEndsTheCall) {
  // The worker's swarm is active, so its client is made; only a manager lists services.
  auto statuses = GetAppStatuses({"tb-swarm1", "tb-worker", "tb-swarm2"}, settings_);
  ASSERT_FALSE(statuses);
  EXPECT_THAT(statuses.error().Text(),
              testing::HasSubstr("This node is not a swarm manager. Worker nodes can't be used to "
                                 "view or modify cluster state. Please run this command on a "
                                 "manager node or promote the current node to a manager."));
}

// The failing server is the second in the set's order: the first is asked, the third is not.
TEST_F(TestbedAppStatuses, SecondServerFailingEndsTheCallBeforeTheThird) {
  const std::vector<std::pair<std::string, std::string>> failing = {
      {"tb-missing", "unknown server, run \"murn server add tb-missing\"?"},
      {"tb-noendpoint", "context lacks Docker endpoint"},
      {"tb-malformed", "unknown server, run \"murn server add tb-malformed\"?"},
      {"tb-badkey", "ssh auth: permission denied for tb-badkey"},
      {"tb-unknownkey", "SSH host key verification failed for tb-unknownkey"},
      {"tb-changedkey", "SSH host key verification failed for tb-changedkey"},
      {"tb-unresolvable", "could not resolve hostname for tb-unresolvable"},
      {"tb-inactive", "swarm mode not enabled on tb-inactive?"},
  };
  std::vector<std::string> order;
  std::string message;
  for (const auto& [name, text] : failing) {
    // The same insertions as the call makes give the same iteration order.
    std::unordered_set<std::string> set;
    for (const auto& s : {"tb-swarm1", name.c_str(), "tb-swarm2"}) set.insert(s);
    order.assign(set.begin(), set.end());
    if (order[1] == name) {
      message = text;
      break;
    }
  }
  if (message.empty()) GTEST_SKIP() << "no failing server lands second in the set's order";

  const std::string third = bed_.Port(order[2]);
  auto before = SshPidsOnPort(third);
  auto statuses = GetAppStatuses({"tb-swarm1", order[1], "tb-swarm2"}, settings_);
  ASSERT_FALSE(statuses);
  EXPECT_EQ(statuses.error().Text(), message);
  auto after = SshPidsOnPort(third);
  for (int pid : after) EXPECT_TRUE(before.contains(pid)) << order[2] << " was contacted";
  EXPECT_TRUE(WaitFor([] { return testbed::Zombies() == 0; }, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace ravlin::server
