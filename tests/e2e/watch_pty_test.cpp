// The live view ("w") as the operator meets it: the built program in a terminal, watching
// the test bed's servers over real ssh. The catalogue's web endpoint is behind a proxy
// that nobody serves on loopback, so the catalogue's whole read falls back to the cache
// file (after its retries); the cache file's own read gives the counts meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "pty_harness.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"
#include "testbed_poll.h"

namespace ravlin::e2e {
namespace {

constexpr int kCols = 200;  // every cell and failing line whole
const std::string kU = "🤷";

constexpr const char* kCatalogue = R"({
  "rweb": {"name": "rweb", "versions": [{"1.2.0+5.4": {}, "1.3.0+5.4": {}}, {"2.0.0+6.0": {}}]},
  "rsolo": {"name": "rsolo", "versions": [{"0.1.0": {}}]},
  "rvictim": {"name": "rvictim", "versions": [{"1.0.0": {}}]}
})";

std::string FooterLine(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.rfind("ravlin v0.1.0", 0) == 0) return line;
  }
  return "";
}

// The lines below the footer that a failing server (or the catalogue) gets.
std::vector<std::string> FailingLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool below = false;
  for (const auto& line : lines) {
    if (below && line.rfind("⚠ ", 0) == 0) out.push_back(line);
    below = below || line.rfind("ravlin v0.1.0", 0) == 0;
  }
  return out;
}

size_t CodePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string StatusCell(const std::vector<std::string>& lines, const std::string& domain) {
  auto cells = RowCells(lines, domain);
  return cells ? (*cells)[0] : std::string("(no row)");
}

using testbed::SshChildrenOf;

class TestbedWatchPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    docker_config_ = bed_.Get("DOCKER_CONFIG");
  }

  void WriteTree(const std::vector<FixtureApp>& apps) {
    WriteApps(home_.Path(), apps);
    std::filesystem::create_directories(home_.Sub(".murn/catalogue"));
    std::ofstream(home_.Sub(".murn/catalogue/recipes.json")) << kCatalogue;
  }

  std::unique_ptr<PtyProcess> Start(int rows = 30) {
    PtyOptions o;
    o.rows = rows;
    o.cols = kCols;
    o.env = TestEnv(home_.Path());
    o.env["PATH"] = bed_.Get("TESTBED_BIN") + ":/usr/bin:/bin";  // the ssh wrapper first
    o.env["DOCKER_CONFIG"] = docker_config_;
    o.env["HTTPS_PROXY"] = "http://127.0.0.1:9";  // nobody there: the catalogue is offline
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    return p;
  }

  testbed::Env bed_;
  std::string docker_config_;
  testsupport::TempDir home_;
};

// Healthy, refused, silent and swarm-inactive servers: each failing one marks its own rows
// and gets its line while the healthy rows fill, and no error screen comes.
TEST_F(TestbedWatchPtyTest, FailingServersMarkTheirRowsWhileTheHealthyOnesFill) {
  testsupport::SilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  docker_config_ = bed_.ContextsWith(home_.Path(), "tb-silent", silent.Port());
  ASSERT_FALSE(docker_config_.empty());
  WriteTree({{"web", "tb-swarm1", "rweb", "web.test"},
             {"solo", "tb-swarm2", "rsolo", "solo.test"},
             {"shut", "tb-refused", "rweb", "shut.test"},
             {"quiet", "tb-silent", "rweb", "quiet.test"},
             {"idle", "tb-inactive", "rweb", "idle.test"}});
  auto p = Start();
  p->Write("w");

  // The healthy rows fill, the counts from the cache file, while the silent server still
  // keeps ssh waiting (its connect time-out is 5 s).
  ASSERT_TRUE(p->WaitFor([](const auto& lines) {
    auto web = RowCells(lines, "web.test");
    auto solo = RowCells(lines, "solo.test");
    return web && (*web)[2] == "2" && solo && (*solo)[0] == "deployed 0/0";
  })) << p->Text();
  auto lines = p->Lines();
  EXPECT_EQ(RowCells(lines, "web.test"), (Cells{"deployed 0/0", "1.2.0+5.4", "2", kU, kU, "false"}));
  EXPECT_EQ(RowCells(lines, "solo.test"), (Cells{"deployed 0/0", "0.1.0", "✅", kU, kU, "false"}));
  EXPECT_EQ(StatusCell(lines, "quiet.test"), kU) << p->Text();

  // Each failing server: its marker, its line with the message the error screen would give.
  ASSERT_TRUE(
      p->WaitFor([](const auto& l) { return StatusCell(l, "quiet.test") == "⚠ timeout"; }, 20s))
      << p->Text();
  p->Settle();
  lines = p->Lines();
  EXPECT_EQ(StatusCell(lines, "shut.test"), "⚠ refused") << p->Text();
  EXPECT_EQ(StatusCell(lines, "idle.test"), "⚠ no swarm") << p->Text();
  const std::vector<std::string> failing = FailingLines(lines);
  ASSERT_EQ(failing.size(), 3u) << p->Text();
  EXPECT_EQ(failing[0], "⚠ tb-inactive: swarm mode not enabled on tb-inactive?");
  // ssh's own words, longer than the screen: cut at its width.
  EXPECT_THAT(failing[1], testing::StartsWith("⚠ tb-refused: error during connect: Get "));
  EXPECT_THAT(failing[1], testing::EndsWith("…"));
  EXPECT_EQ(CodePoints(failing[1]), static_cast<size_t>(kCols));  // one cell each here
  EXPECT_EQ(failing[2], "⚠ tb-silent: connection timed out for tb-silent");
  EXPECT_THAT(FooterLine(lines), testing::MatchesRegex("ravlin v0\\.1\\.0 watching every 10 s · "
                                                       "(updated [0-9]+ s ago|first round…) · 3 "
                                                       "of 5 servers failing.*"));
  EXPECT_EQ(lines[0], "Servers: 5, Apps: 5, Recipes: 2");
  // The healthy rows keep their values; the error screen never came.
  EXPECT_EQ(StatusCell(lines, "web.test"), "deployed 0/0");
  EXPECT_EQ(p->Text().find("We had some trouble"), std::string::npos);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// A server whose daemon goes down gets its marker; back up, the next round clears it.
TEST_F(TestbedWatchPtyTest, AServerThatComesBackLosesItsMarker) {
  testbed::VictimLock victim(bed_);
  WriteTree({{"victim", "tb-victim", "rvictim", "victim.test"},
             {"web", "tb-swarm1", "rweb", "web.test"}});
  auto p = Start();
  WatchEvery2s(*p);
  ASSERT_TRUE(p->WaitFor([](const auto& l) { return StatusCell(l, "victim.test") == "deployed 0/0"; }))
      << p->Text();

  std::ifstream pidfile(bed_.Get("PIDFILE_tb_victim"));
  int daemon = 0;
  pidfile >> daemon;
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  ASSERT_TRUE(p->WaitFor(
      [](const auto& l) { return StatusCell(l, "victim.test").rfind("⚠ ", 0) == 0; }, 15s))
      << p->Text();
  auto lines = p->Lines();
  EXPECT_EQ(RowCells(lines, "victim.test")->at(1), "1.0.0");  // its last values stay
  ASSERT_EQ(FailingLines(lines).size(), 1u) << p->Text();
  EXPECT_THAT(FailingLines(lines)[0], testing::StartsWith("⚠ tb-victim: "));
  EXPECT_EQ(StatusCell(lines, "web.test"), "deployed 0/0");

  ASSERT_EQ(bed_.Restart("victim"), 0);
  ASSERT_TRUE(
      p->WaitFor([](const auto& l) { return StatusCell(l, "victim.test") == "deployed 0/0"; }, 15s))
      << p->Text();
  p->Settle();
  EXPECT_TRUE(FailingLines(p->Lines()).empty()) << p->Text();
  EXPECT_THAT(FooterLine(p->Lines()), testing::Not(testing::HasSubstr("failing")));
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// Over five rounds and more of N servers, N ssh children are started: one per server, kept.
// "w" off closes them; "q" leaves none behind.
TEST_F(TestbedWatchPtyTest, ConnectionsAreKeptBetweenRoundsAndClosedByWAndQ) {
  testsupport::TempDir config;
  docker_config_ = config.Sub("docker-config");
  std::filesystem::copy(bed_.Get("DOCKER_CONFIG"), docker_config_,
                        std::filesystem::copy_options::recursive);
  std::vector<FixtureApp> apps;
  const std::vector<std::string> swarm = bed_.List("SWARM_SERVERS");
  constexpr int kServers = 4;
  for (int i = 0; i < kServers; ++i) {
    const std::string name = "tb-kept" + std::to_string(i);
    const size_t target = static_cast<size_t>(i) % swarm.size();
    const std::string port = bed_.Port(swarm[target]);
    ASSERT_EQ(testsupport::Sh("DOCKER_CONFIG=" + docker_config_ + " docker context create " + name +
                              " --docker host=ssh://root@127.0.0.1:" + port + " >/dev/null 2>&1"),
              0);
    // The stack of that server: web on the first swarm server, solo on the second.
    apps.push_back({(target == 0 ? "web" : "solo") + std::to_string(i), name, "rweb",
                    "app" + std::to_string(i) + ".test"});
  }
  WriteTree(apps);
  for (const auto& app : apps) {  // each app the stack of its context's server
    std::ofstream(home_.Sub(".murn/servers/" + app.server + "/" + app.name + ".env"), std::ios::app)
        << "STACK_NAME=" << (app.name.rfind("web", 0) == 0 ? "web" : "solo") << "\n";
  }
  auto p = Start();
  const int pid = p->Pid();
  WatchEvery2s(*p);

  // Rounds every 2 s for 11 s: six rounds at least. The age shown never passes a round or
  // two, so rounds went on all along.
  std::set<int> seen;
  int oldest = 0;
  const auto until = std::chrono::steady_clock::now() + 11s;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& [child, cmdline] : SshChildrenOf(pid)) seen.insert(child);
    const std::string footer = FooterLine(p->Lines());
    const auto at = footer.find("updated ");
    if (at != std::string::npos) oldest = std::max(oldest, std::atoi(footer.c_str() + at + 8));
    p->Pump(50ms);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kServers)) << p->Text();
  EXPECT_LE(oldest, 4) << p->Text();
  for (int i = 0; i < kServers; ++i) {
    EXPECT_EQ(StatusCell(p->Lines(), "app" + std::to_string(i) + ".test"), "deployed 0/0");
  }

  p->Write("w");
  ASSERT_TRUE(p->WaitFor([](const auto& l) { return FooterLine(l) == "ravlin v0.1.0"; }))
      << p->Text();
  ASSERT_TRUE(p->WaitFor([&](const auto&) { return SshChildrenOf(pid).empty(); }, 3s))
      << "ssh children left after w: " << SshChildrenOf(pid).size();

  p->Write("w");  // on again: new children
  ASSERT_TRUE(p->WaitFor([&](const auto&) {
    return SshChildrenOf(pid).size() == static_cast<size_t>(kServers);
  })) << p->Text();
  const auto last = SshChildrenOf(pid);
  p->Write("q");
  ExpectQuitsRestored(*p);
  for (const auto& [child, cmdline] : last) {
    EXPECT_FALSE(testbed::StillRuns(child, cmdline)) << "ssh " << child << " outlived ravlin";
  }
}

}  // namespace
}  // namespace ravlin::e2e
