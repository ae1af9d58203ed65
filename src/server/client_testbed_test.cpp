// New against the real test bed: each way of failing made real (contexts, sshd set-ups,
// a swarm that is off), and what is left of the ssh children afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <thread>

#include "server/client.h"
#include "server/error_details.h"
#include "server/connection_pool.h"
#include "server/stack.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"

namespace ravlin::server {
namespace {

using testbed::SshPidsOnPort;
using testbed::WaitFor;

class TestbedClient : public testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
  }

  // What a command connection reports when its ssh child ended with a failure.
  std::string Exited(const std::string& port, const std::string& host, const std::string& status,
                     const std::string& stderr_text) const {
    std::string args = "[ssh -o ConnectTimeout=5 -l root";
    if (!port.empty()) args += " -p " + port;
    args += " -- " + host + " docker system dial-stdio]";
    return "command " + args + " has exited with " + status +
           ", please make sure the URL is valid, and Docker 18.09 or later is installed on the "
           "remote host: stderr=" +
           stderr_text;
  }

  testbed::Env bed_;
};

struct FailureCase {
  std::string server;
  std::string message;
  base::ErrorKind kind = base::ErrorKind::kOther;
  const base::ErrorDetail* detail = nullptr;
};

// Each error's exact text and its kind, as the error is made.
TEST_F(TestbedClient, EachFailureGivesItsMessage) {
  using base::ErrorKind;
  std::vector<FailureCase> cases = {
      {"tb-missing", "unknown server, run \"murn server add tb-missing\"?", ErrorKind::kNotFound,
       &kNoSuchServer},
      {"tb-malformed", "unknown server, run \"murn server add tb-malformed\"?",
       ErrorKind::kNotFound, &kNoSuchServer},
      {"tb-noendpoint", "context lacks Docker endpoint"},
      {"tb-extrapath", "ssh host connection is not valid: extra path after the host: \"/\""},
      {"tb-tcp", "the Docker endpoint of tb-tcp is not an ssh URL: \"tcp://127.0.0.1:2375\""},
      {"tb-badkey", "ssh auth: permission denied for tb-badkey", ErrorKind::kUnauthenticated},
      {"tb-changedkey", "SSH host key verification failed for tb-changedkey",
       ErrorKind::kUnauthenticated, &kHostKey},
      {"tb-unknownkey", "SSH host key verification failed for tb-unknownkey",
       ErrorKind::kUnauthenticated, &kHostKey},
      {"tb-unresolvable", "could not resolve hostname for tb-unresolvable", ErrorKind::kNotFound,
       &kNoSuchServer},
      {"tb-inactive", "swarm mode not enabled on tb-inactive?", ErrorKind::kUnavailable,
       &kSwarmInactive},
  };
  // No phrase of the short messages: the Engine client's error passes unchanged. The ping
  // failed as well, so the request carries the fallback version.
  const std::string info = "error during connect: Get \"http://docker.invalid/v1.24/info\": ";
  const std::string refused = bed_.Port("tb-refused");
  cases.push_back(
      {"tb-refused",
       info + Exited(refused, "127.0.0.1", "exit status 255",
                     "ssh: connect to host 127.0.0.1 port " + refused + ": Connection refused\r\n"),
       ErrorKind::kUnavailable, &kRefused});
  cases.push_back(
      {"tb-nodocker", info + Exited(bed_.Port("tb-nodocker"), "127.0.0.1", "exit status 127",
                                    "bash: line 1: docker: command not found\n")});
  for (const FailureCase& c : cases) {
    auto cl = New(c.server, bed_.ServerSettings());
    ASSERT_FALSE(cl) << c.server;
    EXPECT_EQ(cl.error().Text(), c.message) << c.server;
    EXPECT_EQ(cl.error().kind, c.kind) << c.server;
    EXPECT_EQ(cl.error().detail, c.detail) << c.server;
  }
  // Every failed ssh child has been collected.
  EXPECT_TRUE(WaitFor([] { return testbed::Zombies() == 0; }, std::chrono::seconds(2)));
  for (const std::string server :
       {"tb-badkey", "tb-changedkey", "tb-unknownkey", "tb-refused", "tb-nodocker"}) {
    EXPECT_TRUE(SshPidsOnPort(bed_.Port(server)).empty()) << server;
  }
}

TEST_F(TestbedClient, SwarmManagerGivesClient) {
  auto cl = New("tb-swarm1", bed_.ServerSettings());
  ASSERT_TRUE(cl) << cl.error().Text();
  auto info = (*cl)->SystemInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->swarm_local_node_state, "active");
}

// The ssh children of this process on port that were not in before.
std::set<int> SshPidsAddedSince(const std::string& port, const std::set<int>& before) {
  std::set<int> mine;
  for (int pid : SshPidsOnPort(port)) {
    if (!before.contains(pid)) mine.insert(pid);
  }
  return mine;
}

bool AllGone(const std::set<int>& pids) {
  return WaitFor(
      [&] {
        for (const auto& c : testbed::Children()) {
          if (pids.contains(c.pid)) return false;  // running, or a zombie nobody collected
        }
        return true;
      },
      std::chrono::seconds(5));
}

// A client the pool closes for being idle stops its ssh child; so does dropping a client.
TEST_F(TestbedClient, NoSshChildOutlivesItsConnection) {
  const std::string port = bed_.Port("tb-swarm2");
  auto before = SshPidsOnPort(port);
  Settings settings = bed_.ServerSettings();
  {
    ConnectionPool pool(settings, {.idle_timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(pool.Use("tb-swarm2", {}, [](EngineClient& c) -> base::Status {
      auto services = c.ServiceList(GetAllStacksFilter());
      if (!services) return base::Fail(services.error());
      return {};
    }));
    auto first = SshPidsAddedSince(port, before);
    EXPECT_EQ(first.size(), 1u) << "one connection, reused";
    EXPECT_TRUE(AllGone(first)) << "an ssh child outlived its idle connection";
    EXPECT_EQ(pool.Open(), 0u);
  }

  // A client of its own dials anew, and dropping it ends that connection too.
  auto cl = New("tb-swarm2", settings);
  ASSERT_TRUE(cl) << cl.error().Text();
  ASSERT_TRUE((*cl)->ServiceList(GetAllStacksFilter()));
  auto second = SshPidsAddedSince(port, before);
  EXPECT_EQ(second.size(), 1u);
  cl->reset();
  EXPECT_TRUE(AllGone(second)) << "an ssh child outlived its client";
}

// A stop while ssh waits on a server that never completes its handshake ends New
// at once: the request is interrupted and the ssh child killed and reaped.
TEST_F(TestbedClient, StopWhileTheServerNeverAnswers) {
  testsupport::SilentServer silent;
  testsupport::TempDir dir;
  const std::string config = dir.Sub("docker-config");
  std::filesystem::copy(bed_.Get("DOCKER_CONFIG"), config,
                        std::filesystem::copy_options::recursive);
  ASSERT_EQ(testsupport::Sh("DOCKER_CONFIG=" + config +
                            " docker context create tb-silent --docker host=ssh://root@127.0.0.1:" +
                            std::to_string(silent.Port()) + " >/dev/null 2>&1"),
            0);
  Settings settings = bed_.ServerSettings();
  settings.docker_config_dir = config;
  const std::string port = std::to_string(silent.Port());

  std::stop_source stop;
  base::Result<std::shared_ptr<EngineClient>> cl;
  std::thread asking([&] { cl = New("tb-silent", settings, stop.get_token()); });
  std::set<int> ssh;
  ASSERT_TRUE(
      WaitFor([&] { return !(ssh = SshPidsOnPort(port)).empty(); }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the handshake
  stop.request_stop();
  asking.join();  // ssh's own connect time-out is 5 s, the request's a minute
  ASSERT_FALSE(cl);
  EXPECT_EQ(cl.error().Text(),
            "error during connect: Get \"http://docker.invalid/v1.24/info\": context canceled");
  EXPECT_TRUE(AllGone(ssh)) << "the ssh child outlived the stop";
  EXPECT_EQ(testbed::Zombies(), 0);
}

}  // namespace
}  // namespace ravlin::server
