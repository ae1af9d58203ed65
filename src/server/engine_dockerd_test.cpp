// The Engine client against the real dockerd of the test bed: over its unix
// socket and over ssh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "server/client.h"
#include "server/connection_pool.h"
#include "server/engine_http.h"
#include "server/unix_socket.h"
#include "testbed/testbed_env.h"

namespace ravlin::server {
namespace {

using testbed::WaitFor;

using namespace std::chrono_literals;

// Docker's filter form: a JSON object of filter names, each holding the wanted values as keys set
// to true. A label given without a value matches whatever value it has, so services of all stacks
// come back.
const std::string kFilter = R"({"label":{"com.docker.stack.namespace":true}})";

// One entry per service, so a stack with two services appears twice and a lost or doubled service
// breaks the comparison. Pass only lists asked for with kFilter: at() throws when a service has no
// namespace label.
std::multiset<std::string> Stacks(const std::vector<Service>& services) {
  std::multiset<std::string> out;
  for (const auto& s : services) out.insert(s.spec_labels.at("com.docker.stack.namespace"));
  return out;
}

const std::multiset<std::string> kSwarm1Stacks = {"chaos", "mixed", "mixed",  "multi", "multi",
                                                  "plain", "plain", "shared", "web"};

class TestbedEngineHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
  }
  // Returned by value, so a test can change its copy, as the fixed API version does, without
  // touching another client's settings.
  Settings Bed() { return bed_.ServerSettings(); }

  testbed::Env bed_;
};

TEST_F(TestbedEngineHttp, OverTheUnixSocket) {
  EngineHttpSettings s;
  s.dial = UnixSocketDialer(bed_.Get("SOCKET_tb_swarm1"));
  EngineHttpClient cl(std::move(s));
  EXPECT_EQ(cl.APIVersion(), "1.41");
  auto info = cl.SystemInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->swarm_local_node_state, "active");
  auto services = cl.ServiceList(kFilter);
  ASSERT_TRUE(services) << services.error().Text();
  EXPECT_EQ(Stacks(*services), kSwarm1Stacks);  // "loose" lacks the namespace label
  auto web = std::find_if(services->begin(), services->end(), [](const Service& sv) {
    return sv.spec_labels.at("com.docker.stack.namespace") == "web";
  });
  EXPECT_EQ(web->spec_labels.at("tessaly.web.version"), "1.2.0+5.4");
  // The calls ran one after another, so a single connection left idle shows that they did not each
  // leave one behind.
  EXPECT_EQ(cl.IdleConnections(), 1u);
}

TEST_F(TestbedEngineHttp, DefaultServerSwarmCheck) {
  Settings s;
  // Nothing can be read from this directory; between the two calls of New only local_socket
  // changes, so it alone decides the outcome.
  s.docker_config_dir = "/nonexistent";
  s.local_socket = bed_.Get("SOCKET_tb_inactive");
  auto inactive = New("default", s);
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().Text(), "swarm mode not enabled on local server?");
  s.local_socket = bed_.Get("SOCKET_tb_swarm1");
  auto active = New("default", s);
  ASSERT_TRUE(active) << active.error().Text();
}

TEST_F(TestbedEngineHttp, OverSshWithNegotiatedAndFixedVersions) {
  auto negotiated = New("tb-swarm1", Bed());
  ASSERT_TRUE(negotiated) << negotiated.error().Text();
  // APIVersion is read through the concrete class; the cast to a reference throws std::bad_cast if
  // New returned another kind of client.
  EXPECT_EQ(dynamic_cast<EngineHttpClient&>(**negotiated).APIVersion(), "1.41");
  auto services = (*negotiated)->ServiceList(kFilter);
  ASSERT_TRUE(services) << services.error().Text();
  EXPECT_EQ(Stacks(*services), kSwarm1Stacks);

  Settings fixed = Bed();
  fixed.api_version = "1.30";
  auto old = New("tb-swarm1", fixed);
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_EQ(dynamic_cast<EngineHttpClient&>(**old).APIVersion(), "1.30");
  auto again = (*old)->ServiceList(kFilter);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Stacks(*again), kSwarm1Stacks);

  auto inactive = New("tb-inactive", Bed());
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().Text(), "swarm mode not enabled on tb-inactive?");
}

// A kept client closes after the pool's idle time and stops its ssh child; the
// server is then dialled again.
TEST_F(TestbedEngineHttp, IdleSshConnectionStopsItsChild) {
  const std::string port = bed_.Port("tb-swarm2");
  // Children are counted by port, so one left from elsewhere would falsify each count below; the
  // test stops here in that case.
  ASSERT_EQ(testbed::SshChildrenOnPort(port), 0);
  ConnectionPool pool(Bed(), {.idle_timeout = 300ms});
  std::size_t children = 0;
  const auto list = [&](EngineClient& c) -> base::Status {
    // Counted while the client is in use, when the idle time cannot yet have closed it.
    children = static_cast<std::size_t>(testbed::SshChildrenOnPort(port));
    auto services = c.ServiceList(kFilter);
    if (!services) return base::Fail(services.error());
    return {};
  };
  ASSERT_TRUE(pool.Use("tb-swarm2", {}, list));
  EXPECT_EQ(children, 1u);  // the version query and the information shared it
  EXPECT_TRUE(WaitFor([&] { return testbed::SshChildrenOnPort(port) == 0; }, 3s));
  EXPECT_EQ(testbed::Zombies(), 0);
  ASSERT_TRUE(pool.Use("tb-swarm2", {}, list));
  // The first client was closed when idle, so the second Use had to make another: 1 + 1 = 2.
  EXPECT_EQ(pool.Made(), 2u);
  EXPECT_EQ(testbed::SshChildrenOnPort(port), 1);
  pool.CloseAll();
  // Checked without waiting, unlike the idle close above: CloseAll must have stopped the child by
  // the time it returns.
  EXPECT_EQ(testbed::SshChildrenOnPort(port), 0);
  EXPECT_EQ(testbed::Zombies(), 0);
}

TEST_F(TestbedEngineHttp, ConcurrentRequestsOverSsh) {
  const std::string port = bed_.Port("tb-swarm1");
  auto cl = New("tb-swarm1", Bed());
  ASSERT_TRUE(cl) << cl.error().Text();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        auto services = (*cl)->ServiceList(kFilter);
        // Adds 1 for a right answer and 0 otherwise; the && keeps a failed result from being
        // dereferenced. With 4 threads of 3 requests, 12 means that every one succeeded.
        ok += services && Stacks(*services) == kSwarm1Stacks;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 12);
  EXPECT_LE(testbed::SshChildrenOnPort(port), 2);  // at most two idle connections are kept
  // Resets the pointer inside the result, which destroys the client; the threads are joined by
  // then, as they use it by reference.
  cl->reset();
  EXPECT_EQ(testbed::SshChildrenOnPort(port), 0);
  EXPECT_EQ(testbed::Zombies(), 0);
}

}  // namespace
}  // namespace ravlin::server
