// The dashboard as the operator meets it: the built program in a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "pty_harness.h"
#include "support/temp_dir.h"

namespace ravlin::e2e {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Cells of the texts these tests draw: one per character, two for the one wide one.
int Cells(std::string_view s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  for (size_t at = s.find("🤷"); at != std::string_view::npos; at = s.find("🤷", at + 1)) ++n;
  return n;
}

std::string Pad(std::string s, int width) {
  int n = Cells(s);
  if (n < width) s.append(static_cast<size_t>(width - n), ' ');
  return s;
}

// A box line from the column widths: left, fill, between, right.
std::string BoxLine(const std::vector<int>& widths, std::string_view l, std::string_view m,
                    std::string_view r) {
  std::string out(l);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) out += m;
    out += Repeat("━", widths[i]);
  }
  return out + std::string(r);
}

std::string Row(const std::vector<int>& widths, const std::vector<std::string>& cells) {
  std::string out = "┃";
  for (size_t i = 0; i < widths.size(); ++i) {
    out += Pad(cells[i], widths[i]) + "┃";
  }
  return out;
}

// The harness itself, against a plain shell: screen reading, resizing, signals, modes.
TEST(PtyHarnessTest, ReadsTheScreenAndFollowsAResize) {
  PtyOptions o;
  o.rows = 5;
  o.cols = 20;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.args = {"-c",
            "trap 'stty size' WINCH; printf '\\033[?1049h\\033[?25lwide 🤷 ok\\n'; "
            "stty raw -echo; while :; do sleep 0.05; done"};
  auto p = PtyProcess::Start("/bin/sh", o);
  ASSERT_TRUE(p->WaitForText("wide 🤷 ok"));
  EXPECT_TRUE(p->AltScreen());
  EXPECT_FALSE(p->CursorVisible());
  EXPECT_EQ(p->Lines().size(), 5u);
  p->Resize(7, 30);
  ASSERT_TRUE(p->WaitForText("7 30"));
  EXPECT_NE(p->Modes().c_lflag, p->ModesBefore().c_lflag);  // the shell left raw mode on
  p->Signal(SIGTERM);
  auto st = p->WaitExit();
  ASSERT_TRUE(st.has_value());
  EXPECT_FALSE(st->exited);
  EXPECT_EQ(st->code, SIGTERM);
}

class DashboardPtyTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyProcess> Start(int rows, int cols, bool stdin_tty = true) {
    PtyOptions o;
    o.rows = rows;
    o.cols = cols;
    o.env = TestEnv(home_.Path());
    o.stdin_not_a_terminal = !stdin_tty;
    return PtyProcess::Start(RAVLIN_BINARY, o);
  }
  // Waits for the built table (its page indicator) and for the screen to settle.
  static void WaitForTable(PtyProcess& p, std::string_view indicator = "1/1") {
    ASSERT_TRUE(p.WaitForText(indicator)) << p.Text();
    p.Settle();
  }
  void ThreeApps() {
    WriteApps(home_.Path(), {{"alpha", "a", "r", "alpha.example.com"},
                             {"beta", "a", "s", "beta.example.com"},
                             {"gamma", "b", "r", "gamma.test"}});
  }
  void ManyApps(int n) {
    std::vector<FixtureApp> apps;
    for (int i = 1; i <= n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "app%02d", i);
      apps.push_back({name, "srv", "rec", std::string(name) + ".example.com"});
    }
    WriteApps(home_.Path(), apps);
  }

  testsupport::TempDir home_;
};

TEST_F(DashboardPtyTest, FirstScreen) {
  ThreeApps();
  auto p = Start(30, 100);
  WaitForTable(*p);
  const std::vector<int> w = {13, 7, 7, 7, 13, 13, 7, 13, 10};
  const std::string u = "🤷";
  std::vector<std::string> want = {
      "Servers: 2, Apps: 3, Recipes: 2",
      BoxLine(w, "┏", "┳", "┓"),
      Row(w, {"Domain", "Server", "Recipe", "Status", "Version", "Updates", "Chaos",
              "Chaos version", "Auto-upda…"}),
      BoxLine(w, "┣", "╋", "┫"),
      Row(w, {"alpha.exampl…", "a", "r", u, u, u, u, u, u}),
      Row(w, {"beta.example…", "a", "s", u, u, u, u, u, u}),
      Row(w, {"gamma.test", "b", "r", u, u, u, u, u, u}),
      BoxLine(w, "┣", "┻", "┫"),
      "┃" + std::string(95, ' ') + "1/1┃",
      "┗" + Repeat("━", 98) + "┛",
      "ravlin v0.1.0",
  };
  std::string joined;
  for (size_t i = 0; i < want.size(); ++i) joined += (i ? "\n" : "") + want[i];
  EXPECT_EQ(p->Text(), joined);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(DashboardPtyTest, ServerFoldersWithoutAppsGiveAnEmptyTable) {
  std::filesystem::create_directories(home_.Path() + "/.murn/servers/alpha");
  auto p = Start(30, 60);
  WaitForTable(*p);
  const std::vector<int> w = {7, 4, 4, 4, 7, 7, 4, 7, 6};
  const std::string want =
      "Servers: 0, Apps: 0, Recipes: 0\n" + BoxLine(w, "┏", "┳", "┓") + "\n" +
      Row(w,
          {"Domain", "Ser…", "Rec…", "Sta…", "Version", "Updates", "Cha…", "Chaos …", "Auto-…"}) +
      "\n" + BoxLine(w, "┣", "╋", "┫") + "\n" + BoxLine(w, "┣", "┻", "┫") + "\n┃" +
      std::string(55, ' ') + "1/1┃\n┗" + Repeat("━", 58) + "┛\nravlin v0.1.0";
  EXPECT_EQ(p->Text(), want);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(DashboardPtyTest, TypingAFilterThenEscTwice) {
  ThreeApps();
  auto p = Start(30, 100);
  WaitForTable(*p);
  p->Write("/");
  // the footer shows the prompt left of the page indicator
  ASSERT_TRUE(p->WaitFor([](const auto& l) { return l[8].find("/") < l[8].find("1/1"); }))
      << p->Text();
  p->Write("BETA");  // upper case matches the lower-case domain
  ASSERT_TRUE(p->WaitForText("Servers: 1, Apps: 1, Recipes: 1")) << p->Text();
  p->Settle();
  std::string text = p->Text();
  EXPECT_NE(text.find("beta.example"), std::string::npos);
  EXPECT_EQ(text.find("alpha.example"), std::string::npos);
  EXPECT_EQ(text.find("gamma.test"), std::string::npos);
  EXPECT_NE(text.find("/BETA"), std::string::npos);

  p->Write("\x1b");  // first esc: the input loses focus, the text and the rows stay
  p->Settle(200ms);
  text = p->Text();
  EXPECT_NE(text.find("/BETA"), std::string::npos) << text;
  EXPECT_EQ(text.find("gamma.test"), std::string::npos) << text;

  p->Write("\x1b");  // second esc: the filter is cleared
  ASSERT_TRUE(p->WaitForText("gamma.test")) << p->Text();
  ASSERT_TRUE(p->WaitForText("Servers: 2, Apps: 3, Recipes: 2")) << p->Text();
  EXPECT_EQ(p->Text().find("/BETA"), std::string::npos);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(DashboardPtyTest, PagingFortyFiveAppsOnThirtyRows) {
  ManyApps(45);
  auto p = Start(30, 100);
  WaitForTable(*p, "1/3");
  EXPECT_NE(p->Text().find("app20.exampl"), std::string::npos);
  EXPECT_EQ(p->Text().find("app21.exampl"), std::string::npos);
  p->Write("\x1b[6~");  // pgdown
  ASSERT_TRUE(p->WaitForText("2/3")) << p->Text();
  EXPECT_NE(p->Text().find("app21.exampl"), std::string::npos);
  p->Write("l");
  ASSERT_TRUE(p->WaitForText("3/3")) << p->Text();
  EXPECT_NE(p->Text().find("app45.exampl"), std::string::npos);
  EXPECT_EQ(p->Text().find("app40.exampl"), std::string::npos);
  p->Write("\x04");  // ctrl+d: after the last page, the first
  ASSERT_TRUE(p->WaitForText("1/3")) << p->Text();
  EXPECT_NE(p->Text().find("app01.exampl"), std::string::npos);
  p->Write("\x1b[D");  // left: before the first page, the last
  ASSERT_TRUE(p->WaitForText("3/3")) << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(DashboardPtyTest, ResizeToTwentyTwoColumns) {
  ThreeApps();
  auto p = Start(30, 100);
  WaitForTable(*p);
  p->Resize(30, 22);
  const std::string top = BoxLine({1, 1, 1, 1, 1, 1, 1, 1, 4}, "┏", "┳", "┓");
  ASSERT_TRUE(p->WaitFor([&](const auto& l) { return l[1] == top; })) << p->Text();
  p->Settle();
  // Nothing wraps: each box line is whole and the footer follows the box.
  const std::vector<int> w = {1, 1, 1, 1, 1, 1, 1, 1, 4};
  const std::vector<std::string> want = {
      "Servers: 2, Apps: 3, R",  // cut to the width like every line
      top,
      "┃…┃…┃…┃…┃…┃…┃…┃…┃Aut…┃",
      BoxLine(w, "┣", "╋", "┫"),
      "┃…┃a┃r┃…┃…┃…┃…┃…┃🤷  ┃",
      "┃…┃a┃s┃…┃…┃…┃…┃…┃🤷  ┃",
      "┃…┃b┃r┃…┃…┃…┃…┃…┃🤷  ┃",
      BoxLine(w, "┣", "┻", "┫"),
      "┃" + std::string(17, ' ') + "1/1┃",
      "┗" + Repeat("━", 20) + "┛",
      "ravlin v0.1.0",
  };
  auto lines = p->Lines();
  lines.resize(want.size());
  EXPECT_EQ(lines, want);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(DashboardPtyTest, QuitsFromEveryState) {
  ThreeApps();
  struct Case {
    const char* name;
    std::vector<std::string> before;  // keys sent, each once the screen has settled
  } cases[] = {
      {"at once", {}},
      {"browsing", {""}},
      {"filter focused", {"", "/", "g"}},
      {"filter blurred with text", {"", "/", "g", "\x1b"}},
      {"polling", {"", "s"}},
      {"after ctrl+c", {"", "\x03"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Start(30, 100);
    for (size_t i = 0; i < c.before.size(); ++i) {
      if (i == 0) {
        WaitForTable(*p);
        continue;
      }
      p->Write(c.before[i]);
      p->Settle();
    }
    if (c.before.size() > 1) {
      ASSERT_FALSE(p->WaitExit(100ms).has_value()) << "quit too early";
    }
    p->Write("q");
    ExpectQuitsRestored(*p);
  }
}

TEST_F(DashboardPtyTest, CtrlCIsAnOrdinaryKey) {
  ThreeApps();
  auto p = Start(30, 100);
  WaitForTable(*p);
  std::string screen = p->Text();
  p->Write("\x03");
  EXPECT_FALSE(p->WaitExit(400ms).has_value());
  EXPECT_EQ(p->Text(), screen);
  p->Write("qq");  // two q characters in one key do not quit either
  EXPECT_FALSE(p->WaitExit(300ms).has_value());
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(DashboardPtyTest, SignalsQuitWithTheTerminalRestored) {
  ThreeApps();
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto p = Start(30, 100);
    WaitForTable(*p);
    EXPECT_TRUE(p->AltScreen());
    EXPECT_NE(p->Modes().c_lflag, p->ModesBefore().c_lflag);  // raw while it runs
    p->Signal(sig);
    ExpectQuitsRestored(*p);
  }
}

// The signals that end the program as SIGTERM does, in the middle of a poll (a server whose
// ssh never answers): SIGHUP (the terminal or the ssh session under it closed) and SIGQUIT.
// Each leaves the terminal in canonical mode with echo, off the alternate screen, status 0.
TEST_F(DashboardPtyTest, HangUpAndQuitMidPollRestoreTheTerminal) {
  WriteApps(home_.Path(), {{"app", "srv", "r", "app.test"}});
  const std::string bin = home_.Sub("bin"), config = home_.Sub("docker-config");
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/ssh") << "#!/bin/sh\nexec sleep 60\n";
  std::filesystem::permissions(bin + "/ssh", std::filesystem::perms::owner_all);
  ASSERT_EQ(testsupport::Sh("DOCKER_CONFIG=" + config +
                            " docker context create srv --docker host=ssh://root@127.0.0.1:1"
                            " >/dev/null"),
            0);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    PtyOptions o;
    o.env = TestEnv(home_.Path());
    o.env["PATH"] = bin + ":/usr/bin:/bin";
    o.env["DOCKER_CONFIG"] = config;
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    WaitForTable(*p);
    p->Write("s");
    ASSERT_TRUE(p->WaitForText("querying app status...")) << p->Text();
    p->Signal(sig);
    ExpectQuitsRestored(*p);
    EXPECT_TRUE(p->Modes().c_lflag & ICANON);
    EXPECT_TRUE(p->Modes().c_lflag & ECHO);
  }
}

// The threads of a process now, by id.
std::set<std::string> ThreadsOf(pid_t pid) {
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ids.insert(task.path().filename());
  }
  return ids;
}

// Spinner frames (ten a second) and cursor blinks wait on the loop's timers: while the
// dashboard idles with the filter focused, no thread comes or goes for a second.
TEST_F(DashboardPtyTest, SpinnerAndCursorBlinkStartNoThread) {
  ThreeApps();
  auto p = Start(30, 100);
  WaitForTable(*p);
  p->Write("/");
  ASSERT_TRUE(p->WaitFor([](const auto& l) { return l[8].find("/") < l[8].find("1/1"); }))
      << p->Text();
  p->Settle();
  const std::set<std::string> before = ThreadsOf(p->Pid());
  ASSERT_FALSE(before.empty());
  std::set<std::string> seen;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < end) {
    auto now = ThreadsOf(p->Pid());
    seen.insert(now.begin(), now.end());
    p->Pump(5ms);
  }
  std::vector<std::string> started;
  std::set_difference(seen.begin(), seen.end(), before.begin(), before.end(),
                      std::back_inserter(started));
  EXPECT_TRUE(started.empty()) << started.size() << " threads started";
  p->Write("q");
  ExpectQuitsRestored(*p);
}

TEST_F(DashboardPtyTest, StdinNotATerminalIsAFatalError) {
  ThreeApps();
  auto p = Start(30, 100, /*stdin_tty=*/false);
  auto st = p->WaitExit();
  ASSERT_TRUE(st.has_value()) << p->Text();
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 1);
  EXPECT_FALSE(p->AltScreen());
  EXPECT_TRUE(p->CursorVisible());
  EXPECT_THAT(p->Text(),
              testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} "
                                    "[0-9]{2}:[0-9]{2}:[0-9]{2} inappropriate ioctl for device"));
}

}  // namespace
}  // namespace ravlin::e2e
