// The command connection over the real ssh of the test bed: how each kind of end of stream
// reads, and that closing stops the ssh child and leaves no zombie.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "server/commandconn.h"
#include "server/test_sshd_session.h"
#include "testbed/testbed_env.h"

namespace ravlin::server {
namespace {

class TestbedCommandConn : public testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
  }

  // A connection made as the dial of the server's context does it.
  std::unique_ptr<CommandConn> Dial(const std::string& server) {
    const std::string search_path = bed_.ServerSettings().search_path;
    auto helper = NewConnectionHelper("ssh://root@127.0.0.1:" + bed_.Port(server), search_path);
    EXPECT_TRUE(helper && *helper);
    if (!helper || !*helper) return nullptr;
    auto conn = CommandConn::New(std::stop_token{}, "ssh", (*helper)->args, search_path);
    EXPECT_TRUE(conn) << conn.error().Text();
    return conn ? std::move(*conn) : nullptr;
  }

  // Reads until the stream ends; gives what was read and the final result.
  static std::pair<std::string, sys::IoResult> ReadAll(CommandConn& conn) {
    std::string got;
    char buf[4096];
    for (;;) {
      sys::IoResult r = conn.Read(buf);
      got.append(buf, r.count);
      if (!r.Ok()) return {got, r};
    }
  }

  std::string Exited(const std::string& server, const std::string& status,
                     const std::string& stderr_text) const {
    return "command [ssh -o ConnectTimeout=5 -l root -p " + bed_.Port(server) +
           " -- 127.0.0.1 docker system dial-stdio] has exited with " + status +
           ", please make sure the URL is valid, and Docker 18.09 or later is installed on the "
           "remote host: stderr=" +
           stderr_text;
  }

  static bool Gone(pid_t pid) {
    for (int i = 0; i < 250; ++i) {
      bool found = false;
      for (const auto& c : testbed::Children()) found = found || c.pid == pid;
      if (!found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  testbed::Env bed_;
};

TEST_F(TestbedCommandConn, EngineClosingGivesPlainEndOfStream) {
  auto conn = Dial("tb-swarm1");
  ASSERT_TRUE(conn);
  std::string request = "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(conn->Write(request).Ok());
  auto [got, end] = ReadAll(*conn);
  EXPECT_THAT(got, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got, testing::EndsWith("\r\n\r\nOK"));
  EXPECT_TRUE(end.eof);
  EXPECT_FALSE(end.err.has_value()) << end.err->Text();
  auto exit = conn->CollectedExit();
  ASSERT_TRUE(exit) << "the exit is collected at end of stream";
  EXPECT_FALSE(exit->has_value()) << (*exit)->Text();
  pid_t pid = conn->Pid();
  EXPECT_TRUE(conn->Close());
  EXPECT_TRUE(Gone(pid));
}

struct ExitCase {
  std::string server;
  std::string status;
  std::string stderr_text;  // %s of the port where it holds one
};

TEST_F(TestbedCommandConn, FailingSshGivesItsExitAndStandardError) {
  const std::vector<ExitCase> cases = {
      {"tb-nodocker", "exit status 127", "bash: line 1: docker: command not found\n"},
      {"tb-refused", "exit status 255",
       "ssh: connect to host 127.0.0.1 port %s: Connection refused\r\n"},
      {"tb-badkey", "exit status 255", "root@127.0.0.1: Permission denied (publickey).\r\n"},
      {"tb-unknownkey", "exit status 255",
       "No ED25519 host key is known for [127.0.0.1]:%s and you have requested strict "
       "checking.\r\nHost key verification failed.\r\n"},
  };
  for (const ExitCase& c : cases) {
    auto conn = Dial(c.server);
    ASSERT_TRUE(conn) << c.server;
    std::string text = c.stderr_text;
    if (auto at = text.find("%s"); at != std::string::npos)
      text.replace(at, 2, bed_.Port(c.server));
    auto [got, end] = ReadAll(*conn);
    EXPECT_EQ(got, "") << c.server;
    EXPECT_FALSE(end.eof) << c.server;
    ASSERT_TRUE(end.err) << c.server;
    EXPECT_EQ(end.err->Text(), Exited(c.server, c.status, text)) << c.server;
    // The exit is collected: nothing left for a close to stop, no zombie.
    pid_t pid = conn->Pid();
    EXPECT_TRUE(conn->Close());
    EXPECT_TRUE(Gone(pid)) << c.server;
  }
}

// One half closed leaves ssh running; both halves closed stop it.
TEST_F(TestbedCommandConn, ClosingBothHalvesStopsTheChild) {
  auto conn = Dial("tb-swarm2");
  ASSERT_TRUE(conn);
  pid_t pid = conn->Pid();
  EXPECT_TRUE(conn->CloseRead());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool running = false;
  for (const auto& c : testbed::Children()) running = running || (c.pid == pid && c.state != 'Z');
  EXPECT_TRUE(running);
  EXPECT_TRUE(conn->CloseWrite());
  EXPECT_TRUE(Gone(pid));
  EXPECT_EQ(testbed::Zombies(), 0);
}

// A ProxyCommand that ignores the hang-up ssh sends it and keeps its socket open: after
// a use that timed out, whether the client then drops or interrupts the connection, no
// forwarder is left.
TEST_F(TestbedCommandConn, NoForwarderOutlivesATimedOutUse) {
  const std::string search_path = bed_.ServerSettings().search_path;
  auto helper = NewConnectionHelper("ssh://root@127.0.0.1:" + bed_.Port("tb-swarm2"), search_path);
  ASSERT_TRUE(helper && *helper);
  std::vector<std::string> args = {
      "-o",
      "ProxyCommand=bash -c 'trap \"\" HUP TERM; exec 3<>/dev/tcp/%h/%p; cat <&3 & cat >&3; "
      "exec sleep 300'"};
  args.insert(args.end(), (*helper)->args.begin(), (*helper)->args.end());
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "interrupted" : "dropped");
    auto conn = CommandConn::New(std::stop_token{}, "ssh", args, search_path);
    ASSERT_TRUE(conn) << conn.error().Text();
    std::vector<int> forwarder;
    ASSERT_TRUE(testbed::WaitFor(
        [&] {
          forwarder = bed::Descendants((*conn)->Pid());
          return forwarder.size() >= 2;  // the sleep that holds the socket, its reading cat
        },
        std::chrono::seconds(10)));
    (*conn)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    char buf[64];
    auto r = (*conn)->Read(buf);  // nothing asked: no answer
    ASSERT_TRUE(r.err) << "an answer to nothing";
    EXPECT_EQ(r.err->kind, base::ErrorKind::kTimeout);
    if (interrupt) (*conn)->Interrupt();
    conn->reset();
    for (int pid : forwarder) {
      EXPECT_TRUE(testbed::WaitFor(
          [&] {
            const std::string stat =
                testbed::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
            const auto close = stat.rfind(')');
            return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
          },
          std::chrono::seconds(5)))
          << "forwarder " << pid << " lives on";
    }
  }
}

// With keepalives, the ssh child of a session whose server side is frozen (its sshd
// processes stopped) ends by itself, with no request running.
TEST_F(TestbedCommandConn, KeepaliveEndsTheChildOfAFrozenSession) {
  const std::string search_path = bed_.ServerSettings().search_path;
  auto helper =
      NewConnectionHelper("ssh://root@127.0.0.1:" + bed_.Port("tb-swarm2"), search_path, true);
  ASSERT_TRUE(helper && *helper);
  auto conn = CommandConn::New(std::stop_token{}, "ssh", (*helper)->args, search_path);
  ASSERT_TRUE(conn) << conn.error().Text();
  std::string request = "GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n";
  ASSERT_TRUE((*conn)->Write(request).Ok());
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\nOK") == std::string::npos) {
    auto r = (*conn)->Read(buf);
    ASSERT_TRUE(r.Ok()) << (r.eof ? "end of stream" : r.err->Text());
    got.append(buf, r.count);
  }
  const pid_t pid = (*conn)->Pid();
  const auto frozen = bed::SshdSessionOf(pid, bed_.Get("TESTBED_DIR") + "/ssh/sshd_swarm2.pid");
  ASSERT_FALSE(frozen.empty()) << "no sshd process holds the other end";
  for (int p : frozen) ::kill(p, SIGSTOP);
  const bool ended = testbed::WaitFor(
      [&] {
        for (const auto& c : testbed::Children()) {
          if (c.pid == pid) return false;
        }
        return true;
      },
      std::chrono::seconds(40));
  for (int p : frozen) ::kill(p, SIGCONT);  // they see the closed connection and end
  EXPECT_TRUE(ended) << "the ssh child of a frozen session lives on";
  auto r = (*conn)->Read(buf);
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err->Text(), testing::HasSubstr("has exited with exit status 255"));
}

}  // namespace
}  // namespace ravlin::server
