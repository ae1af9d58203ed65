// The log view ("L", "l") as the operator meets it: the built program in a terminal,
// following the test bed's stack `logs` on tb-swarm2 over real ssh: merged lines that
// follow, a pause and its end, a search; the error lines; and no ssh child left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"

namespace ravlin::e2e {
namespace {

constexpr int kRows = 30;
constexpr int kCols = 160;

using testbed::SshChildrenOf;

// The view's rows between its title and its footer.
std::vector<std::string> Body(const std::vector<std::string>& lines) {
  if (lines.size() < 2) return {};
  return {lines.begin() + 1, lines.end() - 1};
}

const std::string& Footer(const std::vector<std::string>& lines) {
  static const std::string kNone;
  return lines.empty() ? kNone : lines.back();
}

// The number after `word` on a row of the service, e.g. "ticker │ tick 12": -1 if none.
int NumberAfter(const std::string& row, const std::string& word) {
  const auto at = row.find(word);
  return at == std::string::npos ? -1 : std::atoi(row.c_str() + at + word.size());
}

int NewestTick(const std::vector<std::string>& lines) {
  int newest = -1;
  for (const auto& row : Body(lines)) newest = std::max(newest, NumberAfter(row, "ticker │ tick "));
  return newest;
}

// Keys one read at a time: bytes that come in one read are one text key.
void Press(PtyProcess& p, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    p.Write(key);
    p.Pump(50ms);
  }
}

class TestbedLogsPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
  }

  std::unique_ptr<PtyProcess> Start(const std::vector<FixtureApp>& apps) {
    WriteApps(home_.Path(), apps);
    PtyOptions o;
    o.rows = kRows;
    o.cols = kCols;
    o.env = TestEnv(home_.Path());
    o.env["PATH"] = bed_.Get("TESTBED_BIN") + ":/usr/bin:/bin";  // the ssh wrapper first
    o.env["DOCKER_CONFIG"] = bed_.Get("DOCKER_CONFIG");
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    return p;
  }

  // The view of the stack `logs` open and following, a few ticks on screen.
  static void OpenFollowing(PtyProcess& p) {
    p.Write("L");
    ASSERT_TRUE(p.WaitForText(" logs of logs on tb-swarm2")) << p.Text();
    ASSERT_TRUE(p.WaitFor([](const auto& l) { return NewestTick(l) >= 0; }, 15s)) << p.Text();
  }

  testbed::Env bed_;
  testsupport::TempDir home_;
};

// The stack's services merged, following new ticks; "k" pauses (the rows hold, the
// footer counts what arrives), "G" follows again; "/" and n/N find the stderr lines;
// the `none` driver's line; esc leaves no ssh child, nor does "q" from the view.
TEST_F(TestbedLogsPtyTest, FollowsPausesSearchesAndLeavesNoChild) {
  auto p = Start({{"logs", "tb-swarm2", "rweb", "logs.test"}});
  const int pid = p->Pid();
  OpenFollowing(*p);
  const int first = NewestTick(p->Lines());
  ASSERT_TRUE(p->WaitFor([&](const auto& l) { return NewestTick(l) >= first + 10; }, 10s))
      << p->Text();
  auto lines = p->Lines();
  EXPECT_TRUE(Footer(lines).ends_with("following")) << Footer(lines);
  bool tty = false, garble = false;
  for (const auto& row : Body(lines)) {
    tty = tty || row.find(" tty    │ tty ") != std::string::npos;
    garble = garble || row.find(" garble ! oops ") != std::string::npos;
  }
  EXPECT_TRUE(tty && garble) << "the services merged:\n" << p->Text();
  EXPECT_EQ(SshChildrenOf(pid).size(), 1u) << "one child of the view's own";

  // Scrolled up, the rows hold while lines arrive below. "k" scrolls only past a page:
  // a young bed's view may not have one yet.
  ASSERT_TRUE(p->WaitFor([](const auto& l) {
    const auto body = Body(l);
    return !body.empty() && !body.back().empty();
  }, 15s)) << p->Text();
  const int page_full = NewestTick(p->Lines());
  ASSERT_TRUE(p->WaitFor([&](const auto& l) { return NewestTick(l) > page_full; }, 10s))
      << p->Text();
  p->Write("k");
  ASSERT_TRUE(p->WaitForText("paused · ")) << p->Text();
  const std::vector<std::string> held = Body(p->Lines());
  ASSERT_TRUE(p->WaitFor(
      [](const auto& l) { return NumberAfter(Footer(l), "paused · ") >= 10; }, 10s))
      << p->Text();
  EXPECT_EQ(Body(p->Lines()), held);
  const int paused_at = NewestTick(p->Lines());
  p->Write("G");
  ASSERT_TRUE(p->WaitFor([&](const auto& l) {
    return Footer(l).ends_with("following") && NewestTick(l) > paused_at + 10;
  })) << p->Text();

  // From the oldest line, "/" finds the first match below and puts it at the top; n the
  // next, N the one before.
  p->Write("g");
  ASSERT_TRUE(p->WaitForText("paused · ")) << p->Text();
  Press(*p, {"/", "oops", "\r"});
  ASSERT_TRUE(p->WaitForText("\"oops\" n/N next/previous")) << p->Text();
  p->Settle();
  const int oldest = NumberAfter(Body(p->Lines()).front(), "garble ! oops ");
  ASSERT_GE(oldest, 0) << p->Text();
  // "n" goes to a match that is there: on a young bed the next one may not have come yet.
  ASSERT_TRUE(p->WaitFor([&](const auto& l) {
    const auto body = Body(l);
    return std::any_of(body.begin(), body.end(), [&](const std::string& row) {
      return NumberAfter(row, "garble ! oops ") == oldest + 1;
    });
  })) << p->Text();
  p->Write("n");
  ASSERT_TRUE(p->WaitFor([&](const auto& l) {
    return NumberAfter(Body(l).front(), "garble ! oops ") == oldest + 1;
  })) << p->Text();
  p->Write("N");
  ASSERT_TRUE(p->WaitFor([&](const auto& l) {
    return NumberAfter(Body(l).front(), "garble ! oops ") == oldest;
  })) << p->Text();

  // The service whose driver keeps nothing has its line, found by a search too.
  Press(*p, {"/", "not available", "\r"});
  ASSERT_TRUE(p->WaitFor([](const auto& l) {
    return Body(l).front() == "⚠ logs not available: the logging driver of quiet keeps none";
  })) << p->Text();

  p->Write("\x1b");  // clears the search
  ASSERT_TRUE(p->WaitFor([](const auto& l) {
    return Footer(l).find("esc back") != std::string::npos;
  })) << p->Text();
  p->Write("\x1b");  // back to the table
  ASSERT_TRUE(p->WaitForText("logs.test")) << p->Text();
  EXPECT_EQ(p->Text().find(" logs of "), std::string::npos) << p->Text();
  ASSERT_TRUE(p->WaitFor([&](const auto&) { return SshChildrenOf(pid).empty(); }, 5s))
      << "ssh children left after esc: " << SshChildrenOf(pid).size();

  OpenFollowing(*p);
  const auto last = SshChildrenOf(pid);
  EXPECT_EQ(last.size(), 1u);
  p->Write("q");
  ExpectQuitsRestored(*p);
  for (const auto& [child, cmdline] : last) {
    EXPECT_FALSE(testbed::StillRuns(child, cmdline)) << "ssh " << child << " outlived ravlin";
  }
}

// No stack on the server, a server that cannot be reached: lines of the view, never the
// error screen. Opened with "l" from the detail box, esc goes back to the box.
TEST_F(TestbedLogsPtyTest, ErrorsAreLinesOfTheView) {
  auto p = Start({{"nothing", "tb-swarm1", "rweb", "nothing.test"},
                  {"shut", "tb-refused", "rweb", "shut.test"}});
  const int pid = p->Pid();
  p->Write("d");
  ASSERT_TRUE(p->WaitForText("┏━ Details ")) << p->Text();
  p->Write("l");
  ASSERT_TRUE(p->WaitForText(" logs of nothing on tb-swarm1")) << p->Text();
  ASSERT_TRUE(p->WaitFor([](const auto& l) {
    return Body(l).front() == "⚠ not deployed on tb-swarm1";
  }, 15s)) << p->Text();
  p->Write("\x1b");
  ASSERT_TRUE(p->WaitForText("┏━ Details ")) << "back to the box:\n" << p->Text();
  p->Write("\x1b");
  ASSERT_TRUE(p->WaitFor([](const auto& l) {
    bool box = false;
    for (const auto& line : l) box = box || line.find("┏━ Details ") != std::string::npos;
    return l[0] == "Servers: 2, Apps: 2, Recipes: 1" && !box;
  })) << p->Text();

  Press(*p, {"j", "L"});
  ASSERT_TRUE(p->WaitForText(" logs of shut on tb-refused")) << p->Text();
  // The watch's words for the server, on the line above the footer.
  ASSERT_TRUE(p->WaitFor([](const auto& l) {
    return l.size() > 2 && l[l.size() - 2].starts_with("⚠ tb-refused: error during connect: ");
  }, 15s)) << p->Text();
  EXPECT_EQ(p->Text().find("We had some trouble"), std::string::npos);
  p->Write("L");
  ASSERT_TRUE(p->WaitForText("shut.test")) << p->Text();
  ASSERT_TRUE(p->WaitFor([&](const auto&) { return SshChildrenOf(pid).empty(); }, 5s))
      << "ssh children left after L: " << SshChildrenOf(pid).size();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

}  // namespace
}  // namespace ravlin::e2e
