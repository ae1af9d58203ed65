// Health in the live view as the operator meets it: the built program in a terminal,
// watching the test bed's health daemon over real ssh (its stacks at full strength,
// degraded, down and scaled to zero), the detail box's reasons, and the alerts' bell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pty_harness.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"
#include "testbed_poll.h"

namespace ravlin::e2e {
namespace {

constexpr int kCols = 160;

std::string FooterLine(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.rfind("ravlin v0.1.0", 0) == 0) return line;
  }
  return "";
}

std::string StatusCell(const std::vector<std::string>& lines, const std::string& domain) {
  auto cells = RowCells(lines, domain);
  return cells ? (*cells)[0] : std::string("(no row)");
}

// The output of a shell command line, its last line break dropped.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class TestbedHealthPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    ASSERT_FALSE(bed_.Get("HEALTH_SERVER").empty()) << "the bed has no health daemon";
    docker_ = "docker -H unix://" + bed_.Get("SOCKET_tb_health");
  }

  // One app per stack of the health daemon, each named as its stack.
  void WriteTree(const std::vector<std::string>& stacks) {
    std::vector<FixtureApp> apps;
    for (const auto& s : stacks) apps.push_back({s, "tb-health", "rhealth", s + ".test"});
    WriteApps(home_.Path(), apps);
    for (const auto& s : stacks) {
      std::ofstream(home_.Sub(".murn/servers/tb-health/" + s + ".env"), std::ios::app)
          << "STACK_NAME=" << s << "\n";
    }
    std::filesystem::create_directories(home_.Sub(".murn/catalogue"));
    std::ofstream(home_.Sub(".murn/catalogue/recipes.json")) << R"({"rhealth": {"name": "x"}})";
  }

  std::unique_ptr<PtyProcess> Start(int rows = 45) {
    PtyOptions o;
    o.rows = rows;
    o.cols = kCols;
    o.env = TestEnv(home_.Path());
    o.env["PATH"] = bed_.Get("TESTBED_BIN") + ":/usr/bin:/bin";
    o.env["DOCKER_CONFIG"] = bed_.Get("DOCKER_CONFIG");
    o.env["HTTPS_PROXY"] = "http://127.0.0.1:9";
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    return p;
  }

  testbed::Env bed_;
  std::string docker_;
  testsupport::TempDir home_;
};

// Each stack's cell as its services' counts say, the counts in the status line, the first
// line as ever; the detail box of a stack that is down says why.
TEST_F(TestbedHealthPtyTest, CellsCountsAndTheReasonInTheDetailBox) {
  WriteTree({"crashing", "degraded", "full", "noimage", "unplaced", "zero"});
  auto p = Start();
  EXPECT_EQ(p->Lines()[0], "Servers: 1, Apps: 6, Recipes: 1");
  WatchEvery2s(*p);
  const std::map<std::string, std::string> want = {
      {"crashing.test", "down 0/1"}, {"degraded.test", "degraded 1/2"},
      {"full.test", "deployed"},     {"noimage.test", "down 0/1"},
      {"unplaced.test", "down 0/1"}, {"zero.test", "deployed 0/0"},
  };
  std::map<std::string, std::string> got;
  ASSERT_TRUE(p->WaitFor(
      [&](const auto& lines) {
        for (const auto& [domain, cell] : want) got[domain] = StatusCell(lines, domain);
        return got == want;
      },
      60s))
      << p->Text();
  EXPECT_THAT(FooterLine(p->Lines()),
              testing::MatchesRegex("ravlin v0\\.1\\.0 watching every 2 s · (updated [0-9]+ s "
                                    "ago|first round…) · 3 down · 1 degraded.*"));
  EXPECT_EQ(p->Lines()[0], "Servers: 1, Apps: 6, Recipes: 1");

  // The highlight onto the stack with the missing image, its box.
  const auto lines = p->Lines();
  int first = -1, at = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].rfind("┃crashing.test ", 0) == 0) first = i;  // the first row, highlighted
    if (lines[i].rfind("┃noimage.test ", 0) == 0) at = i;
  }
  ASSERT_GE(first, 0) << p->Text();
  ASSERT_GE(at, first) << p->Text();
  for (int i = first; i < at; ++i) {
    p->Write("j");  // one read each: "jj" would be one key
    p->Settle();
  }
  p->Write("d");
  ASSERT_TRUE(p->WaitForText("Why")) << p->Text();
  // The swarm replaces a rejected task every 5 s: for a moment the newest is "assigned".
  // The box is drawn again each round.
  const auto matcher = testing::MatchesRegex(
      "(.|\n)*Why +noimage_app: rejected [0-9]+ (s|min) ago · No such image: sha256:0000(.|\n)*");
  p->WaitFor([&](const auto&) { return testing::Value(p->Text(), matcher); }, 20s);
  const std::string box = p->Text();
  EXPECT_THAT(box, matcher) << box;
  EXPECT_THAT(box, testing::MatchesRegex("(.|\n)*[0-9]+ failed in 15 min(.|\n)*")) << box;
  EXPECT_THAT(box, testing::HasSubstr("noimage_app")) << box;
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// With alerts on, nothing rings at the first round for the stacks short from the start; a
// stack that turns short rings the bell once, its BEL outside every escape sequence, and its
// Domain cell is marked until the highlight comes onto it.
TEST_F(TestbedHealthPtyTest, TheBellRingsOnceForAStackThatTurnsShort) {
  const std::string image =
      Output(docker_ + " service inspect full_app --format '{{.Spec.TaskTemplate.ContainerSpec.Image}}'");
  ASSERT_THAT(image, testing::StartsWith("sha256:"));
  ASSERT_EQ(testsupport::Sh(docker_ +
                            " service create --detach --quiet --no-resolve-image --stop-signal KILL"
                            " --name bell_app --label com.docker.stack.namespace=bell"
                            " --label tessaly.bell.version=1.0.0 --replicas-max-per-node 1 " +
                            image + " sleep 1000000 >/dev/null"),
            0);
  struct Removed {
    std::string cmd;
    ~Removed() { testsupport::Sh(cmd); }
  } removed{docker_ + " service rm bell_app >/dev/null 2>&1"};

  WriteTree({"bell", "degraded", "noimage"});
  auto p = Start();
  WatchEvery2s(*p);
  p->Write("a");
  ASSERT_TRUE(p->WaitForText(" · alerts on")) << p->Text();
  ASSERT_TRUE(p->WaitFor([](const auto& l) { return StatusCell(l, "bell.test") == "deployed"; },
                         60s))
      << p->Text();
  EXPECT_EQ(StatusCell(p->Lines(), "noimage.test"), "down 0/1");
  p->Pump(5s);  // two rounds and more
  EXPECT_EQ(p->Bells(), 0u) << p->Text();

  // Two replicas, at most one per node on a one-node swarm: one runs.
  ASSERT_EQ(testsupport::Sh(docker_ + " service scale --detach bell_app=2 >/dev/null 2>&1"), 0);
  ASSERT_TRUE(p->WaitFor(
      [](const auto& l) { return StatusCell(l, "● bell.test") == "degraded 1/2"; }, 30s))
      << p->Text();
  p->Pump(5s);  // more rounds, still short: no more bells
  EXPECT_EQ(p->Bells(), 1u);
  EXPECT_EQ(p->BelBytes(), 1u);
  EXPECT_EQ(StatusCell(p->Lines(), "● bell.test"), "degraded 1/2") << p->Text();
  EXPECT_EQ(StatusCell(p->Lines(), "degraded.test"), "degraded 1/2") << p->Text();  // unmarked

  // The highlight is on the first row, bell's: down and up again takes its mark.
  p->Write("j");
  p->Settle();
  p->Write("k");
  ASSERT_TRUE(p->WaitFor([](const auto& l) { return RowCells(l, "bell.test").has_value(); }))
      << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// A process that can keep fewer connections than it watches servers says so, below the
// footer, and still fills every row.
TEST_F(TestbedHealthPtyTest, ALineSaysHowManyServersAreDialledEachRound) {
  WriteTree({"full"});
  WriteApps(home_.Path(), {{"web", "tb-swarm1", "rhealth", "web.test"},
                           {"solo", "tb-swarm2", "rhealth", "solo.test"}});
  PtyOptions o;
  o.rows = 30;
  o.cols = kCols;
  o.env = TestEnv(home_.Path());
  o.env["PATH"] = bed_.Get("TESTBED_BIN") + ":/usr/bin:/bin";
  o.env["DOCKER_CONFIG"] = bed_.Get("DOCKER_CONFIG");
  // Room for the reserve and one kept connection (3 descriptors) at most.
  o.args = {"--nofile=67:67", RAVLIN_BINARY};
  auto p = PtyProcess::Start("/usr/bin/prlimit", o);
  ASSERT_TRUE(p->WaitForText("1/1")) << p->Text();
  p->Write("w");
  ASSERT_TRUE(p->WaitForText("2 of 3 servers dialled each round (1 connection kept)", 30s))
      << p->Text();
  ASSERT_TRUE(p->WaitFor(
      [](const auto& l) {
        // The swarm servers' stacks are scaled to zero.
        return StatusCell(l, "full.test") == "deployed" &&
               StatusCell(l, "web.test") == "deployed 0/0" &&
               StatusCell(l, "solo.test") == "deployed 0/0";
      },
      30s))
      << p->Text();
  const auto lines = p->Lines();
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("ravlin v0.1.0", 0) == 0) {
      EXPECT_EQ(lines[i + 1], "2 of 3 servers dialled each round (1 connection kept)");
    }
  }
  p->Write("q");
  ExpectQuitsRestored(*p);
}

}  // namespace
}  // namespace ravlin::e2e
