// The pool over real ssh children of the test bed: kept between uses, made anew
// when the daemon behind one went away, killed and reaped at a deadline, and all
// closed at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "server/connection_pool.h"
#include "server/stack.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "sys/parallel.h"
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

  // Contexts tb-fleet0, tb-fleet1, ... in the folder's docker-config, over the
  // bed's swarm servers in turn: each server of them its own ssh child.
  std::vector<std::string> Contexts(testsupport::TempDir& dir, int count) {
    const std::string config = dir.Sub("docker-config");
    if (testsupport::Sh("cp -r " + bed_.Get("DOCKER_CONFIG") + " " + config) != 0) return {};
    const std::vector<std::string> swarm = bed_.List("SWARM_SERVERS");
    std::vector<std::string> servers;
    std::string script;
    for (int i = 0; i < count; ++i) {
      servers.push_back("tb-fleet" + std::to_string(i));
      script += "DOCKER_CONFIG=" + config + " docker context create " + servers.back() +
                " --docker host=ssh://root@127.0.0.1:" +
                bed_.Port(swarm[static_cast<size_t>(i) % swarm.size()]) + " >/dev/null 2>&1 && ";
    }
    if (testsupport::Sh(script + "true") != 0) return {};
    return servers;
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

// More servers than the old bound of 64, asked 64 at a time as a round does: every one
// keeps its ssh child over many rounds, none is dialled again, and CloseAll leaves none.
TEST_F(TestbedConnectionPool, AFleetPastSixtyFourKeepsEveryChildOverManyRounds) {
  for (const int count : {70, 150}) {
    SCOPED_TRACE(count);
    testsupport::TempDir dir;
    const auto servers = Contexts(dir, count);
    ASSERT_EQ(servers.size(), static_cast<size_t>(count));
    Settings settings = bed_.ServerSettings();
    settings.docker_config_dir = dir.Sub("docker-config");
    ConnectionPool pool(settings);
    ASSERT_GE(pool.Bound(), servers.size()) << "the descriptor limit is too low for this test";
    std::set<int> first;
    for (int round = 0; round < 4; ++round) {
      std::atomic<int> answered{0};
      sys::ForEachParallel(
          servers.size(),
          [&](std::size_t i) { answered += pool.Use(servers[i], {}, List).has_value(); },
          kSetUpsInFlight);
      EXPECT_EQ(answered.load(), count) << "round " << round;
      const auto now = SshChildren();
      if (round == 0) first = now;
      EXPECT_EQ(now, first) << "round " << round;
    }
    EXPECT_EQ(first.size(), servers.size());
    EXPECT_EQ(pool.Made(), servers.size());
    EXPECT_EQ(pool.Unkept(), 0u);
    pool.CloseAll();
    EXPECT_TRUE(SshChildren().empty());
    EXPECT_EQ(testbed::Zombies(), 0);
  }
}

// A lower soft descriptor limit for as long as it lives. The test lowers its
// own process's: a forked child of this one could not start ssh (the process's
// one forking thread stays in the parent).
class LowerDescriptorLimit {
 public:
  explicit LowerDescriptorLimit(rlim_t soft) {
    ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lower = saved_;
    lower.rlim_cur = std::min(soft, saved_.rlim_cur);
    ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lower) == 0;
  }
  ~LowerDescriptorLimit() {
    if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  LowerDescriptorLimit(const LowerDescriptorLimit&) = delete;
  LowerDescriptorLimit& operator=(const LowerDescriptorLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// A descriptor limit that holds four clients: the first four are kept for the
// whole watch, the pool says how many it dials each round, and every round
// still answers for every server.
TEST_F(TestbedConnectionPool, PastTheDescriptorLimitWhatFitsIsKeptAndEveryServerAnswers) {
  testsupport::TempDir dir;
  const auto servers = Contexts(dir, 8);
  ASSERT_EQ(servers.size(), 8u);
  Settings settings = bed_.ServerSettings();
  settings.docker_config_dir = dir.Sub("docker-config");
  // Four clients and a part of a fifth: what is left over keeps none.
  LowerDescriptorLimit limit(kReservedDescriptors + (kSetUpsInFlight + 4) * kDescriptorsPerClient +
                             kDescriptorsPerClient - 1);
  ASSERT_TRUE(limit.Ok());
  ConnectionPool pool(settings);
  EXPECT_EQ(pool.Bound(), 4u);
  std::set<int> kept;
  for (int round = 0; round < 4; ++round) {
    for (const auto& server : servers) {
      auto status = pool.Use(server, {}, List);
      EXPECT_TRUE(status) << "round " << round << ", " << server << ": " << status.error().Text();
    }
    const auto now = SshChildren();
    if (round == 0) kept = now;
    EXPECT_EQ(now, kept) << "round " << round;
  }
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(pool.Unkept(), 4u);
  EXPECT_EQ(pool.Made(), 4u + 4u * 4u);
  pool.CloseAll();
  EXPECT_TRUE(SshChildren().empty());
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
