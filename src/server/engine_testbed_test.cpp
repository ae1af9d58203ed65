// The Engine client over ssh when the dockerd behind it goes away in the middle of a request.
// This test stops the victim daemon and starts it again, holding the bed's victim lock.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "server/client.h"
#include "server/engine_http.h"
#include "server/engine_url.h"
#include "server/stack.h"
#include "testbed/testbed_env.h"

namespace ravlin::server {
namespace {

// Every thread of pid has stopped; a signal takes effect on each thread only when it runs.
bool AllThreadsStopped(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int i = 0; i < 250; ++i) {
    bool all = true;
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string stat = testbed::ReadProcFile(tasks + "/" + e->d_name + "/stat");
      auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'T')
        all = false;
    }
    closedir(dir);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class TestbedEngine : public testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    victim_ = std::make_unique<testbed::VictimLock>(bed_);
    loaded_ = true;
  }

  // The bed is left as it was, also when an assertion failed half-way.
  void TearDown() override {
    if (!loaded_ || pid_ == 0) return;
    kill(pid_, SIGCONT);
    EXPECT_EQ(bed_.Restart("victim"), 0) << "the victim daemon could not be restarted";
  }

  int DaemonPid() const {
    std::ifstream in(bed_.Get("PIDFILE_tb_victim"));
    int pid = 0;
    in >> pid;
    return pid;
  }

  testbed::Env bed_;
  std::unique_ptr<testbed::VictimLock> victim_;
  bool loaded_ = false;
  int pid_ = 0;
};

// Both faults in one test: they share the one daemon that may be stopped.
TEST_F(TestbedEngine, DaemonHungOrKilledInTheMiddleOfARequest) {
  Settings settings = bed_.ServerSettings();
  settings.request_timeout = std::chrono::milliseconds(1000);
  auto cl = New("tb-victim", settings);
  ASSERT_TRUE(cl) << cl.error().Text();
  pid_ = DaemonPid();
  ASSERT_GT(pid_, 0);
  const std::string request =
      "error during connect: Get \"http://docker.invalid/v1.41/services?filters=" +
      QueryEscape(GetAllStacksFilter()) + "&status=true\": ";

  // A stopped daemon takes the request and never answers.
  ASSERT_EQ(kill(pid_, SIGSTOP), 0);
  ASSERT_TRUE(AllThreadsStopped(pid_));
  auto hung = (*cl)->ServiceList(GetAllStacksFilter());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().Text(), request + "no answer from the Engine within 1s");
  EXPECT_EQ(hung.error().kind, base::ErrorKind::kTimeout);

  // Killed while it holds a request: the reused connection ends before any answer, the
  // request goes out once more on a new connection, whose dial-stdio finds no daemon.
  auto list =
      std::async(std::launch::async, [&] { return (*cl)->ServiceList(GetAllStacksFilter()); });
  EXPECT_EQ(list.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_EQ(kill(pid_, SIGKILL), 0);
  ASSERT_EQ(list.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  auto killed = list.get();
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().Text(),
            request + "command [ssh -o ConnectTimeout=5 -l root -p " + bed_.Port("tb-victim") +
                " -- 127.0.0.1 docker system dial-stdio] has exited with exit status 1, please "
                "make sure the URL is valid, and Docker 18.09 or later is installed on the "
                "remote host: stderr=failed to open the raw stream connection: dial unix " +
                bed_.Get("SOCKET_tb_victim") + ": connect: connection refused\n");

  // Started again, the daemon answers a new client with its swarm and services.
  ASSERT_EQ(bed_.Restart("victim"), 0);
  pid_ = 0;
  auto again = New("tb-victim", bed_.ServerSettings());
  ASSERT_TRUE(again) << again.error().Text();
  auto relisted = (*again)->ServiceList(GetAllStacksFilter());
  ASSERT_TRUE(relisted) << relisted.error().Text();
  ASSERT_EQ(relisted->size(), 1u);
  EXPECT_EQ(relisted->front().spec_labels.at("tessaly.victim.version"), "1.0.0");
  EXPECT_TRUE(testbed::Zombies() == 0);
}

}  // namespace
}  // namespace ravlin::server
