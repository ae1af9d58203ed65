// scripts/demo, the README's first command, in a terminal as root: the dashboard on a test bed
// of its own, the catalogue from the demo's own HTTPS endpoint behind its local proxy, and
// nothing left behind when it ends. Its bed runs beside the suite's (ports and folders are
// each bed's own).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "pty_harness.h"
#include "testbed/testbed_env.h"

namespace ravlin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kU = "🤷";
// Far below the catalogue's retry waits (1 + 2 + 4 + 8 s), which a poll that missed the
// demo's endpoint would wait out first.
constexpr auto kRowsTimeout = 10s;
// Starting the bed (about 2 s, more on a loaded machine) and stopping it (about 6 s: a swarm
// dockerd takes that long to end).
constexpr auto kStartTimeout = 90s;
constexpr auto kEndTimeout = 60s;
// The distribution's programs: what a fresh machine has after scripts/setup.
constexpr const char* kPath = "/usr/sbin:/usr/bin:/sbin:/bin";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Processes whose command line or environment names folder: the demo's dockerd, containerd,
// sshd, ssh, demo-catalogue and ravlin (its HOME is in there).
std::vector<std::string> ProcessesNaming(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = testbed::ReadProcFile(entry.path() / "cmdline");
    if (cmdline.find(folder) != std::string::npos ||
        testbed::ReadProcFile(entry.path() / "environ").find(folder) != std::string::npos) {
      for (char& c : cmdline) c = c == '\0' ? ' ' : c;
      found.push_back(name + " " + cmdline);
    }
  }
  return found;
}

bool Screens(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

class DemoPtyTest : public ::testing::Test {
 protected:
  // Why scripts/demo cannot open on real servers here; none when it can.
  static std::optional<std::string> NoRealServers() {
    if (geteuid() != 0) return "scripts/demo opens on real servers as root only";
    for (const char* p :
         {"dockerd", "containerd", "docker", "/usr/sbin/sshd", "ssh", "ssh-keygen"}) {
      if (std::system(
              ("PATH=" + std::string(kPath) + " command -v " + p + " >/dev/null").c_str()) != 0)
        return std::string(p) + " is missing (scripts/setup installs the test bed's programs)";
    }
    const fs::path tool =
        fs::path(RAVLIN_BINARY).parent_path() / "tools/demo-catalogue/demo-catalogue";
    if (!fs::exists(tool)) return tool.string() + " is not built (BUILD_TESTING is off)";
    return std::nullopt;
  }

  void SetUp() override {
    // Short: the demo puts its bed under TMPDIR, and the bed's socket paths are limited.
    char tmpl[] = "/tmp/rd-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    tmp_ = tmpl;
    // The operator's own tree and Docker configuration, which the demo must not touch.
    fs::create_directories(tmp_ + "/user/.murn/servers/own.example");
    std::ofstream(tmp_ + "/user/.murn/servers/own.example/app.own.example.env") << "RECIPE=own\n";
    fs::create_directories(tmp_ + "/user/.docker");
    std::ofstream(tmp_ + "/user/.docker/config.json") << "{}\n";
    user_before_ = Tree(tmp_ + "/user");
  }

  void TearDown() override {
    if (tmp_.empty()) return;
    // What a failed run left: only beds of this test's own folder are stopped.
    for (const auto& demo : fs::directory_iterator(tmp_)) {
      if (fs::exists(demo.path() / "bed/.ravlin-testbed")) {
        (void)!std::system((std::string(RAVLIN_SOURCE_DIR) + "/tests/testbed/testbed stop " +
                            (demo.path() / "bed").string() + " >/dev/null 2>&1")
                               .c_str());
      }
    }
    fs::remove_all(tmp_);
  }

  // Every path under root with its content.
  static std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      tree[e.path().string()] = e.is_regular_file() ? ReadFile(e.path()) : "/";
    }
    return tree;
  }

  // The distribution's programs only, the build of this test run, no set-up, and the demo's
  // folder under this test's own.
  PtyOptions DemoOptions() const {
    PtyOptions o;
    o.rows = 30;
    o.cols = 140;
    o.env = TestEnv(tmp_ + "/user");
    o.env["PATH"] = kPath;
    o.env["TMPDIR"] = tmp_;
    o.env["BUILD_DIR"] = fs::path(RAVLIN_BINARY).parent_path().string();
    o.env["RAVLIN_DEMO_NO_SETUP"] = "1";
    return o;
  }

  // prefix: a command line that runs the script (as another user, say).
  std::unique_ptr<PtyProcess> StartDemo(
      std::vector<std::string> prefix = {},
      std::string_view table = "Servers: 2, Apps: 8, Recipes: 8") {
    PtyOptions o = DemoOptions();
    const std::string script = std::string(RAVLIN_SOURCE_DIR) + "/scripts/demo";
    if (!prefix.empty()) {
      o.args.assign(prefix.begin() + 1, prefix.end());
      o.args.push_back(script);
    }
    auto start = std::chrono::steady_clock::now();
    auto p = PtyProcess::Start(prefix.empty() ? script : prefix.front(), o);
    EXPECT_TRUE(p->WaitForText(table, kStartTimeout)) << p->Text();
    std::cout << "demo start-up to the table: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
    p->Settle();
    return p;
  }

  // The demo's folder under TMPDIR: the one entry besides the user's home.
  std::string DemoFolder() const {
    for (const auto& e : fs::directory_iterator(tmp_)) {
      if (e.path().filename() != "user") return e.path().string();
    }
    return "";
  }

  // Nothing of the demo is left, and the operator's files are as they were.
  void ExpectAllGone() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp_)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"user"}) << "the demo's folder is still there";
    EXPECT_EQ(ProcessesNaming(tmp_ + "/"), std::vector<std::string>{});
    EXPECT_EQ(Tree(tmp_ + "/user"), user_before_);
  }

  std::string tmp_;
  std::map<std::string, std::string> user_before_;
};

#define REQUIRE_REAL_SERVERS()                            \
  do {                                                    \
    if (auto why = NoRealServers()) GTEST_SKIP() << *why; \
  } while (0)

TEST_F(DemoPtyTest, SFillsTheRowsFromRealServersAndQLeavesNothing) {
  REQUIRE_REAL_SERVERS();
  auto p = StartDemo();
  const std::string demo = DemoFolder();
  ASSERT_FALSE(demo.empty());
  EXPECT_FALSE(ProcessesNaming(demo + "/bed/").empty()) << "no test bed of the demo's own";
  EXPECT_FALSE(Screens(p->Lines(), "own.example"));

  auto pressed = std::chrono::steady_clock::now();
  p->Write("s");
  const Cells blog = {"deployed", "1.2.0+5.4", "2", kU, kU, "false"};
  const Cells git = {"deployed", "3.1.0+2.0", "✅", "true", "8f0e2c1+U", "true"};
  const Cells voice = {"deployed", "0.1.0", "1", kU, kU, "false"};
  ASSERT_TRUE(p->WaitFor(
      [&](const auto& lines) {
        return RowCells(lines, "blog.swarm1.test") == blog &&
               RowCells(lines, "git.swarm1.test") == git &&
               RowCells(lines, "voice.swarm2.test") == voice;
      },
      kRowsTimeout))
      << p->Text();
  std::cout << "demo \"s\" to the filled rows: "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count()
            << " s\n";
  p->Settle();
  EXPECT_EQ(RowCells(p->Lines(), "pad.swarm1.test"), Cells(6, kU)) << "configured, not deployed";
  EXPECT_FALSE(Screens(p->Lines(), "catalogue offline")) << p->Text();
  EXPECT_FALSE(Screens(p->Lines(), "ERRO")) << p->Text();
  // The catalogue came from the demo's endpoint: the cache file was not there before.
  EXPECT_EQ(ReadFile(demo + "/home/.murn/catalogue/recipes.json").substr(0, 1), "{");

  p->Write("q");
  ExpectQuitsRestored(*p, kEndTimeout);
  ExpectAllGone();
}

// SIGTERM while the dashboard runs (passed on to ravlin, which restores the terminal) and
// ctrl+c while the bed starts (SIGINT from the terminal): everything is stopped and removed.
TEST_F(DemoPtyTest, SigtermAndCtrlCEndItAllToo) {
  REQUIRE_REAL_SERVERS();
  {
    SCOPED_TRACE("SIGTERM");
    auto p = StartDemo();
    p->Signal(SIGTERM);
    auto st = p->WaitExit(kEndTimeout);
    ASSERT_TRUE(st.has_value()) << p->Text();
    EXPECT_TRUE(st->exited);
    EXPECT_EQ(st->code, 143);
    EXPECT_FALSE(p->AltScreen());
    EXPECT_TRUE(p->CursorVisible());
    EXPECT_EQ(p->Modes().c_lflag, p->ModesBefore().c_lflag);
    ExpectAllGone();
  }
  {
    SCOPED_TRACE("ctrl+c");
    PtyOptions o = DemoOptions();
    auto p = PtyProcess::Start(std::string(RAVLIN_SOURCE_DIR) + "/scripts/demo", o);
    ASSERT_TRUE(p->WaitFor([&](const auto&) { return fs::exists(DemoFolder() + "/bed"); }, 10s));
    p->Write("\x03");
    auto st = p->WaitExit(kEndTimeout);
    ASSERT_TRUE(st.has_value()) << p->Text();
    EXPECT_TRUE(st->exited);
    EXPECT_EQ(st->code, 130);
    ExpectAllGone();
  }
}

}  // namespace
}  // namespace ravlin::e2e

namespace ravlin::e2e {
namespace {

// Not root: the bundled demo, with one line that says why and how to get the real one. Root
// runs it as nobody.
TEST_F(DemoPtyTest, ElsewhereTheBundledDemoAndOneLineWhy) {
  std::vector<std::string> as_nobody;
  if (geteuid() == 0) {
    as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::string build = fs::path(RAVLIN_BINARY).parent_path().string();
    if (std::system(("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups test -x " +
                     build + "/ravlin")
                        .c_str()) != 0)
      GTEST_SKIP() << "the build folder is closed to other users, so no run as one";
    fs::permissions(tmp_, fs::perms::all);  // the demo's folder goes in here
  }
  auto p = StartDemo(as_nobody, "Servers: 4, Apps: 15, Recipes: 14");
  EXPECT_FALSE(Screens(p->Lines(), "own.example"));
  p->Write("q");
  ExpectQuitsRestored(*p);
  // Back on the normal screen: the line written before the dashboard opened, and only it.
  EXPECT_EQ(p->Text(),
            "demo: not root, so the bundled demo (its servers do not exist); run scripts/demo as "
            "root for real ones");
  ExpectAllGone();
}

}  // namespace
}  // namespace ravlin::e2e
