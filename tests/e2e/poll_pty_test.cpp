// The status poll as the operator meets it: "s" in the built program, in a terminal, against
// the test bed's servers over real ssh. The catalogue's web endpoint cannot be reached from
// the tests, so every poll that gets as far as the catalogue waits out the retries (about
// 15 s) and reads the prepared cache file: one poll per test.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "pty_harness.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"

namespace ravlin::e2e {
namespace {

// Longer than the catalogue's retry waits (1 + 2 + 4 + 8 s) with room for a loaded machine.
constexpr auto kPollTimeout = 40s;
constexpr int kCols = 110;  // the terminal's width in these tests
const std::string kU = "🤷";

// Versions per recipe, as the cache file lists them:
//   rweb:   1.3.0+5.4 twice (counted twice) and 2.0.0+6.0 newer than 1.2.0+5.4; "latest" skipped
//   rchaos: nothing newer than 3.1.0+2.0
//   rmixed: v0.3.1+1.0 differs from 0.3.1+1.0 only in form (not newer); 0.3.2+1.0 and 0.4 are
//   rmulti: 1.0.0+1 has two newer, 2.0.0+2 one
//   rsolo:  missing, so nothing is newer
constexpr const char* kCatalogue = R"({
  "rweb": {"name": "rweb", "versions": [
    {"1.2.0+5.4": {"app": {"image": "web", "tag": "5.4"}},
     "1.3.0+5.4": {"app": {"image": "web", "tag": "5.4"}}},
    {"2.0.0+6.0": {"app": {"image": "web", "tag": "6.0"}}, "latest": {}},
    {"1.3.0+5.4": {"app": {"image": "web", "tag": "5.4"}}}]},
  "rchaos": {"name": "rchaos", "versions": [{"3.0.0+1.9": {}}, {"3.1.0+2.0": {}}]},
  "rmixed": {"name": "rmixed", "versions": [{"v0.3.1+1.0": {}, "0.3.2+1.0": {}, "0.4": {}}]},
  "rmulti": {"name": "rmulti", "versions": [{"1.0.0+1": {}}, {"2.0.0+2": {}}, {"2.1.0+2": {}}]},
  "rghost": {"name": "rghost", "versions": [{"9.0.0": {}}]}
})";

// The bed's stacks (see tests/testbed/README.md), plus "ghost" that is deployed nowhere and
// "plain" whose services carry no version label of their own stack.
const std::vector<FixtureApp> kBedApps = {
    {"chaos", "tb-swarm1", "rchaos", "chaos.test"}, {"ghost", "tb-swarm1", "rghost", "ghost.test"},
    {"mixed", "tb-swarm1", "rmixed", "mixed.test"}, {"multi", "tb-swarm1", "rmulti", "multi.test"},
    {"plain", "tb-swarm1", "rplain", "plain.test"}, {"solo", "tb-swarm2", "rsolo", "solo.test"},
    {"web", "tb-swarm1", "rweb", "web.test"},
};

const Cells kUndetermined = {kU, kU, kU, kU, kU, kU};

std::string FooterLine(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.rfind("ravlin v0.1.0", 0) == 0) return line;
  }
  return "";
}

// The footer with the status line: a spinner frame between the version and the text.
bool ShowsSpinnerLine(const std::vector<std::string>& lines) {
  const std::string footer = FooterLine(lines);
  const std::string head = "ravlin v0.1.0 ", tail = "  querying app status...";
  if (footer.size() <= head.size() + tail.size() || footer.rfind(head, 0) != 0 ||
      footer.compare(footer.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  static const std::set<std::string> kFrames = {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"};
  return kFrames.contains(footer.substr(head.size(), footer.size() - head.size() - tail.size()));
}

// The log lines below the footer, each joined from the rows it was wrapped onto: a line
// starts with its level, and the lines of these tests break at blanks, which the break
// dropped and the join puts back.
std::vector<std::string> LogLinesBelowFooter(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  bool below = false;
  for (const auto& line : lines) {
    if (below && !line.empty()) rows.push_back(line);
    below = below || line.rfind("ravlin v0.1.0", 0) == 0;
  }
  const auto level = testing::ContainsRegex("^[A-Z]{4}\\[[0-9]{4}\\] ");
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (out.empty() || testing::Value(row, level)) {
      out.push_back(row);
    } else {
      out.back() += ' ' + row;
    }
  }
  return out;
}

using testbed::SshChildrenOf;
using testbed::StillRuns;

class TestbedPollPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    docker_config_ = bed_.Get("DOCKER_CONFIG");
  }

  // The configuration tree and the catalogue cache (its folder present: no clone).
  void WriteTree(const std::vector<FixtureApp>& apps) {
    WriteApps(home_.Path(), apps);
    std::filesystem::create_directories(home_.Sub(".murn/catalogue"));
    std::ofstream(home_.Sub(".murn/catalogue/recipes.json")) << kCatalogue;
  }

  std::unique_ptr<PtyProcess> Start(int rows = 30, int cols = kCols) {
    PtyOptions o;
    o.rows = rows;
    o.cols = cols;
    o.env = TestEnv(home_.Path());
    o.env["PATH"] = bed_.Get("TESTBED_BIN") + ":/usr/bin:/bin";  // the ssh wrapper first
    o.env["DOCKER_CONFIG"] = docker_config_;
    for (const auto& [key, value] : extra_env_) o.env[key] = value;
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();  // the table is built
    p->Settle();
    return p;
  }

  // A port that takes connections and never says a word (ssh waits there for its connect
  // time-out of 5 s), as the context tb-silent in a context store of this test's own that
  // also holds the bed's contexts. Gives the port, empty on failure; the socket is silent_.
  std::string SilentServer() {
    int& fd = silent_;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return "";
    }
    const std::string port = std::to_string(ntohs(addr.sin_port));
    std::filesystem::copy(bed_.Get("DOCKER_CONFIG"), home_.Sub("docker-config"),
                          std::filesystem::copy_options::recursive);
    docker_config_ = home_.Sub("docker-config");
    if (testsupport::Sh("DOCKER_CONFIG=" + docker_config_ +
                        " docker context create tb-silent --docker host=ssh://root@127.0.0.1:" +
                        port + " >/dev/null 2>&1") != 0) {
      return "";
    }
    return port;
  }

  static void PressS(PtyProcess& p) {
    p.Write("s");
    ASSERT_TRUE(p.WaitFor(ShowsSpinnerLine)) << p.Text();
  }

  // "/" and the text apart: the characters of one read make one key.
  static void TypeFilter(PtyProcess& p, std::string_view text) {
    p.Write("/");
    ASSERT_TRUE(p.WaitFor([](const auto& lines) {
      for (const auto& l : lines) {
        if (l.rfind("┃", 0) == 0 && l.find(" /") != std::string::npos &&
            l.find(" /") < l.find("1/1")) {
          return true;  // the footer shows the prompt
        }
      }
      return false;
    })) << p.Text();
    p.Write(text);
  }

  // The first result clears the status line.
  static void WaitForResult(PtyProcess& p) {
    ASSERT_TRUE(p.WaitFor([](const auto& l) { return !ShowsSpinnerLine(l); }, kPollTimeout))
        << p.Text();
    p.Settle();
  }

  static void ExpectRow(const PtyProcess& p, const std::string& domain, const Cells& want) {
    auto lines = p.Lines();
    auto got = RowCells(lines, domain);
    ASSERT_TRUE(got.has_value()) << domain << " not on screen:\n" << p.Text();
    EXPECT_EQ(*got, want) << domain << "\n" << p.Text();
  }

  ~TestbedPollPtyTest() override {
    if (silent_ >= 0) ::close(silent_);
  }

  testbed::Env bed_;
  std::string docker_config_;
  std::map<std::string, std::string> extra_env_;
  int silent_ = -1;
  testsupport::TempDir home_;
};

TEST_F(TestbedPollPtyTest, FillsDeployedAndUndeployedRows) {
  WriteTree(kBedApps);
  auto p = Start();
  EXPECT_EQ(p->Lines()[0], "Servers: 2, Apps: 7, Recipes: 7");
  for (const auto& app : kBedApps) ExpectRow(*p, app.domain, kUndetermined);

  PressS(*p);
  WaitForResult(*p);
  auto lines = p->Lines();
  EXPECT_EQ(FooterLine(lines), "ravlin v0.1.0") << p->Text();
  EXPECT_EQ(lines[0], "Servers: 2, Apps: 7, Recipes: 7");

  ExpectRow(*p, "chaos.test", {"deployed", "3.1.0+2.0", "✅", "true", "8f0e2c1+U", "true"});
  ExpectRow(*p, "mixed.test", {"deployed", "0.3.1+1.0", "2", kU, kU, "false"});
  ExpectRow(*p, "solo.test", {"deployed", "0.1.0", "✅", kU, kU, "false"});
  ExpectRow(*p, "web.test", {"deployed", "1.2.0+5.4", "3", kU, kU, "false"});
  ExpectRow(*p, "ghost.test", kUndetermined);
  ExpectRow(*p, "plain.test", kUndetermined);
  // Both services of "multi" carry the version label: the later one in the Engine's list
  // replaces the entry, which then has no "status".
  auto multi = RowCells(lines, "multi.test");
  ASSERT_TRUE(multi.has_value()) << p->Text();
  const Cells app = {kU, "1.0.0+1", "2", kU, kU, "true"};
  const Cells db = {kU, "2.0.0+2", "1", "false", kU, "false"};
  EXPECT_TRUE(*multi == app || *multi == db) << p->Text();

  // The two error lines of the unreachable catalogue are drawn below the footer, each whole
  // (wrapped at the width, not cut, not overdrawn) and starting with its level and time.
  const std::vector<std::string> logged = LogLinesBelowFooter(lines);
  ASSERT_EQ(logged.size(), 2u) << p->Text();
  const std::string url = "https://recipes.tessaly.org/recipes.json";
  EXPECT_THAT(logged[0], testing::MatchesRegex("ERRO\\[[0-9]{4}\\] catalogue offline: HEAD " + url +
                                               " giving up after 5 attempt\\(s\\): Head \"" + url +
                                               "\": [^\"]+"));
  EXPECT_THAT(logged[1],
              testing::MatchesRegex(
                  "ERRO\\[[0-9]{4}\\] unable to retrieve catalogue from internet, using local "
                  "copy\\."));

  p->Write("q");
  ExpectQuitsRestored(*p);
}

// "shared" runs on both swarm servers with different versions, "solo" on swarm2 alone: each
// row shows what its own server runs.
TEST_F(TestbedPollPtyTest, SameStackOnTwoServersShowsEachServersOwn) {
  WriteTree({{"one", "tb-swarm1", "rweb", "one.test"},
             {"two", "tb-swarm2", "rweb", "two.test"},
             {"solo", "tb-swarm1", "rsolo", "solo.test"}});
  for (const char* app : {"tb-swarm1/one", "tb-swarm2/two"}) {
    std::ofstream(home_.Sub(".murn/servers/" + std::string(app) + ".env"), std::ios::app)
        << "STACK_NAME=shared\n";
  }
  auto p = Start();
  PressS(*p);
  WaitForResult(*p);
  ExpectRow(*p, "one.test", {"deployed", "1.0.0+1", "4", kU, kU, "false"});
  ExpectRow(*p, "two.test", {"deployed", "2.0.0+2", "✅", kU, kU, "false"});
  ExpectRow(*p, "solo.test", kUndetermined);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(TestbedPollPtyTest, OnlyRowsVisibleWhenTheResultArrivesChange) {
  WriteTree(kBedApps);
  auto p = Start();
  PressS(*p);  // every row is polled
  TypeFilter(*p, "solo");
  ASSERT_TRUE(p->WaitForText("Servers: 1, Apps: 1, Recipes: 1")) << p->Text();
  p->Write("\r");  // enter: the input loses focus and keeps the narrowed rows
  WaitForResult(*p);
  ExpectRow(*p, "solo.test", {"deployed", "0.1.0", "✅", kU, kU, "false"});

  p->Write("\x1b");  // esc clears the filter: the rows hidden at arrival kept their values
  ASSERT_TRUE(p->WaitForText("Servers: 2, Apps: 7, Recipes: 7")) << p->Text();
  p->Settle();
  for (const char* domain : {"chaos.test", "mixed.test", "multi.test", "web.test"}) {
    ExpectRow(*p, domain, kUndetermined);
  }
  ExpectRow(*p, "solo.test", {"deployed", "0.1.0", "✅", kU, kU, "false"});
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(TestbedPollPtyTest, RowsHiddenAtThePressAreFilledWhenVisibleAtArrival) {
  WriteTree({{"shared", "tb-swarm2", "rweb", "shared.test"},
             {"solo", "tb-swarm2", "rsolo", "solo.test"},
             {"web", "tb-swarm1", "rweb", "web.test"}});
  auto p = Start();
  TypeFilter(*p, "solo");
  ASSERT_TRUE(p->WaitForText("Servers: 1, Apps: 1, Recipes: 1")) << p->Text();
  p->Write("\r");
  p->Settle();
  PressS(*p);  // polls solo alone, so only tb-swarm2 is asked
  p->Write("\x1b");
  ASSERT_TRUE(p->WaitForText("Servers: 2, Apps: 3, Recipes: 2")) << p->Text();
  WaitForResult(*p);
  ExpectRow(*p, "solo.test", {"deployed", "0.1.0", "✅", kU, kU, "false"});
  // Deployed on the polled server but not polled itself: no "updates", so an empty cell.
  ExpectRow(*p, "shared.test", {"deployed", "2.0.0+2", "", kU, kU, "false"});
  // Its server was not asked: absent from the result.
  ExpectRow(*p, "web.test", kUndetermined);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(TestbedPollPtyTest, RepeatedPollsAndResizesWhilePolling) {
  WriteTree({{"ghost", "tb-swarm1", "rghost", "ghost.test"},
             {"solo", "tb-swarm2", "rsolo", "solo.test"},
             {"web", "tb-swarm1", "rweb", "web.test"}});
  auto p = Start();
  PressS(*p);
  for (int i = 0; i < 4; ++i) {
    p->Write("s");  // each starts another poll
    p->Pump(100ms);
  }
  p->Resize(24, 90);
  p->Pump(300ms);
  p->Write("s");
  p->Resize(30, 110);
  p->Pump(300ms);
  EXPECT_TRUE(ShowsSpinnerLine(p->Lines())) << p->Text();
  WaitForResult(*p);
  p->Settle(1s, 5s);  // the later results, each rewriting the same rows
  ASSERT_FALSE(p->WaitExit(0ms).has_value()) << p->Text();
  ExpectRow(*p, "web.test", {"deployed", "1.2.0+5.4", "3", kU, kU, "false"});
  ExpectRow(*p, "solo.test", {"deployed", "0.1.0", "✅", kU, kU, "false"});
  ExpectRow(*p, "ghost.test", kUndetermined);
  EXPECT_FALSE(ShowsSpinnerLine(p->Lines())) << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// "q" during a poll: the process ends at once with the terminal restored, and no ssh child of
// it lives on (the parent-death signal): while an ssh child waits on a server that never
// answers, while the poll waits for the catalogue, and right after "s".
TEST_F(TestbedPollPtyTest, QuitDuringAPoll) {
  const std::string port = SilentServer();
  ASSERT_FALSE(port.empty());

  struct Case {
    const char* name;
    std::vector<FixtureApp> apps;
    std::chrono::milliseconds before_q;
  } cases[] = {
      {"ssh waiting on a silent server", {{"quiet", "tb-silent", "rweb", "quiet.test"}}, 0ms},
      {"poll waiting for the catalogue",
       {{"solo", "tb-swarm2", "rsolo", "solo.test"}, {"web", "tb-swarm1", "rweb", "web.test"}},
       1500ms},
      {"right after s",
       {{"solo", "tb-swarm2", "rsolo", "solo.test"}, {"web", "tb-swarm1", "rweb", "web.test"}},
       30ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_.Sub(".murn/servers"));
    WriteTree(c.apps);
    auto p = Start();
    const int pid = p->Pid();
    std::map<int, std::string> seen;
    p->Write("s");
    const bool wait_for_ssh = c.before_q == 0ms;
    auto until = std::chrono::steady_clock::now() + (wait_for_ssh ? 4s : c.before_q);
    while (std::chrono::steady_clock::now() < until) {
      seen.merge(SshChildrenOf(pid));
      if (wait_for_ssh && !seen.empty()) break;
      p->Pump(10ms);
    }
    if (wait_for_ssh) {
      ASSERT_EQ(seen.size(), 1u) << p->Text();
      EXPECT_NE(seen.begin()->second.find(port), std::string::npos) << seen.begin()->second;
      p->Pump(200ms);  // it stays: the server says nothing
      EXPECT_TRUE(StillRuns(seen.begin()->first, seen.begin()->second));
    }
    EXPECT_TRUE(ShowsSpinnerLine(p->Lines())) << p->Text();
    p->Write("q");
    // Far below the ssh connect time-out and the catalogue's retry waits.
    ExpectQuitsRestored(*p, 3s);
    p->Pump(300ms);
    for (const auto& [child, cmdline] : seen) {
      EXPECT_FALSE(StillRuns(child, cmdline)) << "ssh " << child << " outlived ravlin";
    }
  }
}

// "q" in the middle of a poll against a server that accepts the connection and never
// speaks (ssh's connect time-out does not fire: TCP did connect): the poll is stopped, its
// ssh child killed and reaped, and the process returns from main with status 0 and the
// terminal restored, without waiting for any time-out. The time from "q" to the exit is
// printed; the bound here is only the harness's.
TEST_F(TestbedPollPtyTest, QuitMidPollAgainstASilentServer) {
  testsupport::SilentServer silent;
  const std::string port = std::to_string(silent.Port());
  std::filesystem::copy(bed_.Get("DOCKER_CONFIG"), home_.Sub("docker-config"),
                        std::filesystem::copy_options::recursive);
  docker_config_ = home_.Sub("docker-config");
  ASSERT_EQ(testsupport::Sh("DOCKER_CONFIG=" + docker_config_ +
                            " docker context create tb-silent --docker host=ssh://root@127.0.0.1:" +
                            port + " >/dev/null 2>&1"),
            0);
  extra_env_["HTTPS_PROXY"] = "http://127.0.0.1:1";  // the catalogue's web: nobody there
  WriteTree({{"quiet", "tb-silent", "rweb", "quiet.test"}});
  auto p = Start();
  PressS(*p);
  std::map<int, std::string> ssh;
  ASSERT_TRUE(p->WaitFor([&](const auto&) { return !(ssh = SshChildrenOf(p->Pid())).empty(); }))
      << p->Text();
  ASSERT_NE(ssh.begin()->second.find(port), std::string::npos) << ssh.begin()->second;
  p->Pump(300ms);  // into the handshake that never completes
  ASSERT_TRUE(StillRuns(ssh.begin()->first, ssh.begin()->second));
  ASSERT_TRUE(ShowsSpinnerLine(p->Lines())) << p->Text();

  const auto pressed = std::chrono::steady_clock::now();
  p->Write("q");
  ExpectQuitsRestored(*p, 10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - pressed);
  std::printf("quit mid-poll against a silent server: %lld ms from \"q\" to the exit\n",
              static_cast<long long>(took.count()));
  RecordProperty("quit_ms", static_cast<int>(took.count()));
  for (const auto& [child, cmdline] : ssh) {
    EXPECT_FALSE(StillRuns(child, cmdline)) << "ssh " << child << " outlived ravlin";
  }
}

// "q" while the poll waits between the catalogue's retries: the wait is cut short, and the
// lines the stopped read logs (the catalogue offline) are not written over the terminal the
// program has handed back.
TEST_F(TestbedPollPtyTest, QuitWhileTheCatalogueIsRetriedLeavesTheScreenClean) {
  extra_env_["HTTPS_PROXY"] = "http://127.0.0.1:1";  // the catalogue's web: nobody there
  WriteTree({{"solo", "tb-swarm2", "rsolo", "solo.test"}});
  auto p = Start();
  PressS(*p);
  p->Pump(1500ms);  // the servers have answered; the catalogue's first retry wait runs
  ASSERT_TRUE(ShowsSpinnerLine(p->Lines())) << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p, 10s);
  p->Pump(300ms);
  EXPECT_EQ(p->Text(), "") << "written after the program ended";
}

// The server goes away while ssh is connecting: the poll ends in the error screen with what
// ssh said, and the dashboard stays usable for "q".
TEST_F(TestbedPollPtyTest, ServerGoneMidPoll) {
  const std::string port = SilentServer();
  ASSERT_FALSE(port.empty());
  WriteTree({{"quiet", "tb-silent", "rweb", "quiet.test"}});
  auto p = Start(30, 400);  // room for the whole error text
  PressS(*p);
  ASSERT_TRUE(p->WaitFor([&](const auto&) { return !SshChildrenOf(p->Pid()).empty(); }))
      << p->Text();
  int conn = ::accept4(silent_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  ::close(silent_);  // the server is gone: the next connection is refused
  silent_ = -1;
  ::close(conn);  // and this one dropped before the ssh greeting
  const std::string prefix = "\nWe had some trouble: ";
  ASSERT_TRUE(p->WaitFor([&](const auto&) { return p->Text().rfind(prefix, 0) == 0; }, 10s))
      << p->Text();
  p->Settle();
  // The ping failed on the dropped connection; the system information, asked next on a new
  // one, ends the poll with ssh's own words (no short message matches them).
  EXPECT_EQ(p->Text(), prefix +
                           "error during connect: Get \"http://docker.invalid/v1.24/info\": "
                           "command [ssh -o ConnectTimeout=5 -l root -p " +
                           port +
                           " -- 127.0.0.1 docker system dial-stdio] has exited with exit status "
                           "255, please make sure the URL is valid, and Docker 18.09 or later is "
                           "installed on the remote host: stderr=ssh: connect to host 127.0.0.1 "
                           "port " +
                           port + ": Connection refused");
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(TestbedPollPtyTest, ErrorScreenStaysForGood) {
  struct Case {
    std::string server, message;
  } cases[] = {
      {"tb-missing", "unknown server, run \"murn server add tb-missing\"?"},
      {"tb-inactive", "swarm mode not enabled on tb-inactive?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    testsupport::TempDir home;
    WriteApps(home.Path(), {{"app", c.server, "rweb", "app.test"}});
    std::filesystem::create_directories(home.Sub(".murn/catalogue"));
    std::ofstream(home.Sub(".murn/catalogue/recipes.json")) << kCatalogue;
    PtyOptions o;
    o.env = TestEnv(home.Path());
    o.env["PATH"] = bed_.Get("TESTBED_BIN") + ":/usr/bin:/bin";
    o.env["DOCKER_CONFIG"] = bed_.Get("DOCKER_CONFIG");
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    ASSERT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    p->Write("s");
    const std::string want = "\nWe had some trouble: " + c.message;
    ASSERT_TRUE(p->WaitFor([&](const auto&) { return p->Text() == want; }, 15s)) << p->Text();
    for (const char* key : {"s", "j", "/", "x", "\r", "\x1b", "\x1b", "\x1b[6~"}) {
      p->Write(key);
      p->Pump(150ms);  // past the time-out that tells a lone esc
    }
    p->Resize(24, 80);
    p->Settle(300ms);
    EXPECT_EQ(p->Text(), want);
    p->Write("q");
    ExpectQuitsRestored(*p);
  }
}

// A cache file cut short: the offline fallback reads it, fails, and the poll ends in the error
// screen with the JSON reader's error instead of a crash or a half-filled table.
TEST_F(TestbedPollPtyTest, CorruptCatalogueCacheGivesTheErrorScreen) {
  WriteTree({{"web", "tb-swarm1", "rweb", "web.test"}});
  std::ofstream(home_.Sub(".murn/catalogue/recipes.json"), std::ios::trunc)
      << R"({"rweb": {"name": "rweb", "versions": [)";
  auto p = Start();
  PressS(*p);
  const std::string prefix = "\nWe had some trouble: ";
  ASSERT_TRUE(
      p->WaitFor([&](const auto&) { return p->Text().rfind(prefix, 0) == 0; }, kPollTimeout))
      << p->Text();
  p->Settle();
  const std::string screen = p->Text();
  // One message, wrapped at the width: no empty line inside it, and its end on screen too.
  EXPECT_EQ(screen.find("\n\n", prefix.size()), std::string::npos) << screen;
  EXPECT_NE(screen.find("parse error"), std::string::npos) << screen;
  EXPECT_NE(screen.find("unexpected end of input"), std::string::npos) << screen;
  for (const char* key : {"j", "s", "\x1b[6~"}) {
    p->Write(key);
    p->Pump(150ms);
  }
  EXPECT_EQ(p->Text(), screen);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

}  // namespace
}  // namespace ravlin::e2e
