// The follower against the test bed's services that print: the tail, the merge,
// following, the lines of hostile output, the error lines, and its ssh child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "dashboard/log_follow.h"
#include "server/client.h"
#include "server/error_details.h"
#include "testbed/testbed_env.h"

namespace ravlin::dashboard {
namespace {

using namespace std::chrono_literals;

class TestbedLogFollow : public testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
  }
  // gtest runs this after a fatal assertion too, so a service made by a failed test does not stay
  // behind.
  void TearDown() override {
    for (const auto& s : made_) Docker("service rm " + s + " >/dev/null 2>&1");
  }

  // connect captures the server and settings by value, because the follower calls it after this
  // method has returned. The view number 7 is the one RoundsUntil expects back in each batch.
  std::shared_ptr<LogFollower> Follower(const std::string& stack, std::string server = "") {
    if (server.empty()) server = Server();
    LogFollowSettings s;
    s.server = server;
    s.stack = stack;
    s.interval = 300ms;
    s.connect = [server, settings = bed_.ServerSettings()](std::stop_token stop) {
      return server::New(server, settings, stop);
    };
    return std::make_shared<LogFollower>(std::move(s), 7);
  }
  // The server of the stack "logs" (tb-swarm2).
  std::string Server() const { return bed_.Get("LOGS_SERVER"); }
  // The bed's key for a server has underscores for hyphens: tb-swarm2 is looked up as
  // SOCKET_tb_swarm2. The command goes through a shell, so args may hold quotes and redirections;
  // 0 means success.
  int Docker(const std::string& args) const {
    std::string socket = "SOCKET_" + Server();
    std::replace(socket.begin(), socket.end(), '-', '_');
    const std::string cmd = "docker -H unix://" + bed_.Get(socket) + " " + args;
    return std::system(cmd.c_str());
  }
  // A service of the test's own, from the bed's image, removed afterwards.
  void MakeService(const std::string& name, const std::string& stack, const std::string& script) {
    // The script is put between single quotes and so must not contain one. The namespace label is
    // what StackFilter matches, which makes the service part of the stack without a stack deploy.
    // A failed assertion returns from this helper alone, not from the test, and leaves the name
    // out of made_.
    ASSERT_EQ(Docker("service create --detach --quiet --no-resolve-image --name " + name +
                     " --label com.docker.stack.namespace=" + stack +
                     " --stop-signal KILL --stop-grace-period 0s --constraint node.role==manager " +
                     bed_.Get("LOGS_IMAGE") + " sh -c '" + script + "' >/dev/null"),
              0);
    made_.push_back(name);
  }
  // Rounds until `done` holds of all lines so far, at most `rounds` of them.
  std::vector<ViewLine> RoundsUntil(LogFollower& f, int rounds,
                                    const std::function<bool(const std::vector<ViewLine>&)>& done) {
    std::vector<ViewLine> all;
    // done is asked before each round, the first time with no lines at all, so it must cope with
    // an empty list. When the rounds run out, the lines gathered so far are returned, and the
    // caller has to check them.
    for (int i = 0; i < rounds && !done(all); ++i) {
      auto msg = f.Round({});
      EXPECT_EQ(msg.view, 7);
      // The text after << is evaluated only when the expectation fails, so failure is not
      // dereferenced while it is empty.
      EXPECT_FALSE(msg.failure) << msg.failure->Text();
      std::move(msg.lines.begin(), msg.lines.end(), std::back_inserter(all));
    }
    return all;
  }

  testbed::Env bed_;
  std::vector<std::string> made_;
};

// The numbers after the prefix, in the order of the lines: "tick 41" with the prefix "tick " gives
// 41.
std::vector<int> Numbers(const std::vector<ViewLine>& lines, const std::string& service,
                         const std::string& prefix) {
  std::vector<int> out;
  for (const auto& l : lines) {
    if (l.service == service && l.text.starts_with(prefix)) {
      out.push_back(std::atoi(l.text.c_str() + prefix.size()));
    }
  }
  return out;
}

// True for an empty list and for a single number, so the callers check for emptiness first.
bool Consecutive(const std::vector<int>& n) {
  for (std::size_t i = 1; i < n.size(); ++i) {
    if (n[i] != n[i - 1] + 1) return false;
  }
  return true;
}

TEST_F(TestbedLogFollow, TailsMergesAndFollowsTheStack) {
  auto f = Follower("logs");
  auto first = f->Round({});
  ASSERT_FALSE(first.failure) << first.failure->Text();
  const auto& lines = first.lines;
  // The tail of each service, merged by time.
  auto ticks = Numbers(lines, "ticker", "tick ");
  ASSERT_FALSE(ticks.empty());
  // The follower's settings leave tail at its default of 200 lines a service.
  EXPECT_LE(ticks.size(), 200u);
  EXPECT_TRUE(Consecutive(ticks));
  // Lines with no time compare equal to everything, so the follower's own words at the end do not
  // count as out of order.
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return a.time_ns != 0 && b.time_ns != 0 && a.time_ns < b.time_ns;
  }));
  // The none driver's line; a TTY's lines without their carriage returns.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) {
                            return l.kind == LineKind::kError &&
                                   l.text ==
                                       "logs not available: the logging driver of quiet "
                                       "keeps none";
                          }),
            1);
  EXPECT_FALSE(Numbers(lines, "tty", "tty ").empty());
  for (const auto& l : lines) EXPECT_EQ(l.text.find('\r'), std::string::npos);
  // Hostile output reaches the view replaced; its stderr marked.
  bool garbled = false, oops = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.text.find('\x1b'), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("\xE2\x80\xAE"), std::string::npos) << l.text;
    if (l.service == "garble" && l.text.find("red") != std::string::npos) {
      garbled = true;
      EXPECT_EQ(l.kind, LineKind::kStdout);
      EXPECT_NE(l.text.find("\xEF\xBF\xBD"), std::string::npos);
    }
    if (l.service == "garble" && l.text.starts_with("oops ")) {
      oops = true;
      EXPECT_EQ(l.kind, LineKind::kStderr);
    }
  }
  EXPECT_TRUE(garbled);
  EXPECT_TRUE(oops);

  // Following: each later round brings the lines since, none twice, none missed.
  const int last = ticks.back();
  // Waits for at least 15 ticks past the first round, within 20 rounds that start no less than 300
  // ms apart.
  auto later = RoundsUntil(*f, 20, [&](const auto& all) {
    auto n = Numbers(all, "ticker", "tick ");
    return !n.empty() && n.back() >= last + 15;
  });
  auto more = Numbers(later, "ticker", "tick ");
  ASSERT_FALSE(more.empty());
  // If the first round ended at tick 41, this must be 42: a repeated line would give 41 or less, a
  // missed one 43 or more.
  EXPECT_EQ(more.front(), last + 1);
  EXPECT_TRUE(Consecutive(more));
  EXPECT_EQ(std::count_if(later.begin(), later.end(),
                          [](const auto& l) { return l.kind == LineKind::kError; }),
            0)
      << "the none driver's line is said once";
}

TEST_F(TestbedLogFollow, SaysWhatIsMissing) {
  auto nothing = Follower("nosuchstack");
  auto msg = nothing->Round({});
  ASSERT_FALSE(msg.failure) << msg.failure->Text();
  ASSERT_EQ(msg.lines.size(), 1u);
  EXPECT_EQ(LineForm(msg.lines[0], 0, LocalClockText), "⚠ not deployed on " + Server());
  EXPECT_TRUE(nothing->Round({}).lines.empty()) << "said once";

  MakeService("logsgone_app", "logsgone", "while :; do echo here; sleep 0.2; done");
  auto f = Follower("logsgone");
  // The new service's container takes time to start, so several rounds may bring nothing; the
  // first of them can also say that nothing is deployed.
  auto here = RoundsUntil(*f, 30, [](const auto& all) { return !all.empty(); });
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.front().service, "app");
  ASSERT_EQ(Docker("service rm logsgone_app >/dev/null"), 0);
  // Already removed by the command above, so TearDown has nothing left to remove.
  made_.clear();
  // Waiting for "app removed" is enough for both lines: the round that misses the last service
  // adds "not deployed" right after it.
  auto gone = RoundsUntil(*f, 10, [](const auto& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const auto& l) { return l.text == "app removed"; });
  });
  EXPECT_TRUE(std::any_of(gone.begin(), gone.end(),
                          [&](const auto& l) { return l.text == "not deployed on " + Server(); }));

  auto refused = Follower("logs", bed_.Get("REFUSED_SERVER"));
  auto failed = refused->Round({});
  ASSERT_TRUE(failed.failure);
  EXPECT_TRUE(failed.failure->Is(server::kRefused)) << failed.failure->Text();
  EXPECT_TRUE(failed.lines.empty());
}

// 50,000 lines at once: the view keeps the newest 10,000, within its bytes.
TEST_F(TestbedLogFollow, AFloodKeepsTheBounds) {
  // The long sleep at the end keeps the container running; if it exited, swarm would start it
  // again and the burst would be printed a second time.
  MakeService("logsflood_burst", "logsflood",
              "sleep 2; i=0; while [ $i -lt 50000 ]; do i=$((i+1)); echo \"burst $i\"; done; "
              "echo done; sleep 3600");
  auto f = Follower("logsflood");
  LogView view("flood", Server());
  bool done = false;
  std::size_t seen = 0;
  for (int i = 0; i < 200 && !done; ++i) {
    auto msg = f->Round({});
    ASSERT_FALSE(msg.failure) << msg.failure->Text();
    seen += msg.lines.size();
    // Looked for before Add, which is handed the lines by move.
    for (const auto& l : msg.lines) done = done || l.text == "done";
    view.Add(std::move(msg.lines));
  }
  ASSERT_TRUE(done);
  // 50,000 bursts and "done" make 50,001; lines of the follower's own are counted as well, so
  // there may be more.
  EXPECT_GE(seen, 50001u);
  EXPECT_EQ(view.Lines().size(), kMaxViewLines);
  EXPECT_LE(view.Lines().Bytes(), kMaxViewBytes);
  EXPECT_EQ(view.Lines()[view.Lines().size() - 1].text, "done");
  // "done" takes one of the 10,000 places, which leaves 9,999 for the bursts: 40002 to 50000.
  EXPECT_EQ(view.Lines()[0].text, "burst 40002");
}

// Closing stops the round in flight and the follower's ssh child.
TEST_F(TestbedLogFollow, CloseLeavesNoSshChild) {
  auto f = Follower("logs");
  ASSERT_FALSE(f->Round({}).failure);
  EXPECT_EQ(testbed::SshChildrenOf(getpid()).size(), 1u) << "one child of its own";
  // The lambda holds its own reference to the follower. Whether Close finds the round waiting out
  // its interval or in a request, the batch comes back closed.
  auto waiting = std::async(std::launch::async, [f] { return f->Round({}); });
  f->Close();
  EXPECT_TRUE(waiting.get().closed);
  // The child's exit is not immediate, so it is given up to five seconds.
  EXPECT_TRUE(testbed::WaitFor([] { return testbed::SshChildrenOf(getpid()).empty(); }, 5s));
  // A round after Close returns before it dials, so no new child appears.
  EXPECT_TRUE(f->Round({}).closed);
  EXPECT_TRUE(testbed::SshChildrenOf(getpid()).empty());

  // A stop (the loop ending) ends a round too, and the follower going leaves nothing.
  auto g = Follower("logs");
  std::stop_source stop;
  ASSERT_FALSE(g->Round(stop.get_token()).failure);
  stop.request_stop();
  // The token is already stopped, so the round's stop callback runs as it is registered and closes
  // the follower before the wait.
  EXPECT_TRUE(g->Round(stop.get_token()).closed);
  g.reset();
  EXPECT_TRUE(testbed::WaitFor([] { return testbed::SshChildrenOf(getpid()).empty(); }, 5s));
}

}  // namespace
}  // namespace ravlin::dashboard
