// The pool over real ssh children of the test bed: kept between uses, made anew
// when the daemon behind one went away, killed and reaped at a deadline, and all
// closed at once.
#include <gtest/gtest.h>

#include <set>

#include "server/connection_pool.h"
#include "server/stack.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"

namespace ravlin::server {
namespace {

using namespace std::chrono_literals;

class TestbedConnectionPool : public testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
  }

  static base::Status List(EngineClient& c) {
    auto services = c.ServiceList(GetAllStacksFilter());
    if (!services) return base::Fail(services.error());
    return {};
  }

  // The ssh children of this process now.
  static std::set<int> SshChildren() {
    std::set<int> pids;
    for (const auto& c : testbed::Children()) {
      if (c.comm == "ssh") pids.insert(c.pid);
    }
    return pids;
  }

  testbed::Env bed_;
};

TEST_F(TestbedConnectionPool, OneSshChildPerServerOverManyUsesAndNoneAfterCloseAll) {
  ConnectionPool pool(bed_.ServerSettings());
  const std::vector<std::string> servers = bed_.List("SWARM_SERVERS");
  ASSERT_EQ(servers.size(), 2u);
  std::set<int> seen;
  for (int round = 0; round < 5; ++round) {
    for (const auto& server : servers) {
      auto status = pool.Use(server, {}, List);
      ASSERT_TRUE(status) << status.error().Text();
    }
    auto now = SshChildren();
    EXPECT_EQ(now.size(), servers.size()) << "round " << round;
    seen.insert(now.begin(), now.end());
  }
  EXPECT_EQ(seen.size(), servers.size());
  EXPECT_EQ(pool.Made(), servers.size());
  EXPECT_EQ(pool.Open(), servers.size());

  pool.CloseAll();  // each child stopped and reaped before it returns
  EXPECT_TRUE(SshChildren().empty());
  EXPECT_EQ(testbed::Zombies(), 0);
  EXPECT_EQ(pool.Open(), 0u);
}

TEST_F(TestbedConnectionPool, BeyondTheBoundTheLeastRecentlyUsedChildIsClosed) {
  // Five contexts of this test's own over the two swarm servers.
  testsupport::TempDir dir;
  const std::string config = dir.Sub("docker-config");
  ASSERT_EQ(testsupport::Sh("cp -r " + bed_.Get("DOCKER_CONFIG") + " " + config), 0);
  const std::vector<std::string> swarm = bed_.List("SWARM_SERVERS");
  std::vector<std::string> servers;
  for (int i = 0; i < 5; ++i) {
    servers.push_back("tb-lru" + std::to_string(i));
    ASSERT_EQ(testsupport::Sh("DOCKER_CONFIG=" + config + " docker context create " +
                              servers.back() + " --docker host=ssh://root@127.0.0.1:" +
                              bed_.Port(swarm[static_cast<size_t>(i) % 2]) + " >/dev/null 2>&1"),
              0);
  }
  Settings settings = bed_.ServerSettings();
  settings.docker_config_dir = config;
  ConnectionPool pool(settings, {.max_open = 3});
  std::vector<int> child_of;  // the ssh child each server's use started
  for (const auto& server : servers) {
    const auto before = SshChildren();
    ASSERT_TRUE(pool.Use(server, {}, List)) << server;
    std::set<int> started;
    for (int pid : SshChildren()) {
      if (!before.contains(pid)) started.insert(pid);
    }
    ASSERT_EQ(started.size(), 1u) << server;
    child_of.push_back(*started.begin());
    EXPECT_LE(SshChildren().size(), 3u);
  }
  // The first two, used longest ago, are closed; the last three stay.
  EXPECT_EQ(SshChildren(), (std::set<int>{child_of[2], child_of[3], child_of[4]}));
  ASSERT_TRUE(pool.Use(servers[2], {}, List));  // reused: now the most recent
  ASSERT_TRUE(pool.Use(servers[0], {}, List));  // made anew: servers[3] goes
  EXPECT_EQ(SshChildren().size(), 3u);
  EXPECT_TRUE(SshChildren().contains(child_of[2]));
  EXPECT_FALSE(SshChildren().contains(child_of[3]));
  EXPECT_EQ(testbed::Zombies(), 0);
}

TEST_F(TestbedConnectionPool, AtTheDeadlineTheSshChildIsKilledAndReaped) {
  testsupport::SilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  testsupport::TempDir dir;
  Settings settings = bed_.ServerSettings();
  settings.docker_config_dir = bed_.ContextsWith(dir.Path(), "tb-silent", silent.Port());
  ASSERT_FALSE(settings.docker_config_dir.empty());
  // Below ssh's own connect time-out of 5 s, so that the deadline is what ends it.
  ConnectionPool pool(settings, {.deadline = 1500ms});
  std::set<int> during;
  std::jthread look([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto pids = testbed::SshPidsOnPort(std::to_string(silent.Port()));
      during.insert(pids.begin(), pids.end());
      std::this_thread::sleep_for(20ms);
    }
  });
  auto status = pool.Use("tb-silent", {}, List);
  look.request_stop();
  look.join();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "no answer from tb-silent within 1.5s");
  EXPECT_EQ(status.error().kind, base::ErrorKind::kTimeout);
  EXPECT_EQ(during.size(), 1u);  // it was there, waiting on the server
  EXPECT_EQ(testbed::SshChildrenOnPort(std::to_string(silent.Port())), 0);
  EXPECT_EQ(testbed::Zombies(), 0);
  EXPECT_EQ(pool.Open(), 0u);

  // The other servers are not held up by it.
  auto healthy = pool.Use("tb-swarm1", {}, List);
  EXPECT_TRUE(healthy) << healthy.error().Text();
}

TEST_F(TestbedConnectionPool, AConnectionWhoseDaemonRestartedIsMadeAnewWithinTheUse) {
  testbed::VictimLock victim(bed_);
  ConnectionPool pool(bed_.ServerSettings());
  auto first = pool.Use("tb-victim", {}, List);
  ASSERT_TRUE(first) << first.error().Text();
  const auto before = testbed::SshPidsOnPort(bed_.Port("tb-victim"));
  ASSERT_EQ(before.size(), 1u);

  ASSERT_EQ(bed_.Restart("victim"), 0);  // the kept child's dial-stdio ends with its daemon
  auto again = pool.Use("tb-victim", {}, List);
  ASSERT_TRUE(again) << again.error().Text();
  const auto after = testbed::SshPidsOnPort(bed_.Port("tb-victim"));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(*after.begin(), *before.begin());
  EXPECT_EQ(testbed::Zombies(), 0);
}

}  // namespace
}  // namespace ravlin::server
