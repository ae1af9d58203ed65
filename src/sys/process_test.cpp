// Children under the one watcher thread: how their ends read, waits with a limit, the
// group that goes with a child, standard error read at a bounded pace, and no thread
// of their own.
#include "sys/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/fd.h"

namespace ravlin::sys {
namespace {

using namespace std::chrono_literals;

int CountEntries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// "running" while the process is there and not a zombie, else "gone".
std::string StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
    return "gone";
  }
  return "running";
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (StateOf(pid) != "gone") {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Started {
  std::unique_ptr<Child> child;
  UniqueFd out;  // the read end of its standard output
};

// sh -c body, standard input /dev/null, standard output a pipe.
Started Sh(const std::string& body, bool end_group = false,
           std::function<void(std::string_view)> on_stderr = {}) {
  auto out = MakePipe();
  UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(out && null);
  Spec spec;
  spec.path = "/bin/sh";
  spec.argv = {"sh", "-c", body};
  spec.env = Environ();
  spec.stdin_fd = null.Get();
  spec.stdout_fd = out->write.Get();
  spec.on_stderr = std::move(on_stderr);
  spec.end_group_at_exit = end_group;
  auto child = Start(spec);
  EXPECT_TRUE(child.has_value()) << child.error().Text();
  return {child ? std::move(*child) : nullptr, std::move(out->read)};
}

// One line of the child's output.
std::string Line(const UniqueFd& out) {
  std::string line;
  char c;
  while (::read(out.Get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(Process, EachEndReadsAsItsOutcome) {
  struct Case {
    std::string body;
    std::string outcome;  // "" for none
  };
  const std::vector<Case> cases = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const Case& c : cases) {
    auto started = Sh(c.body);
    ASSERT_TRUE(started.child);
    auto outcome = started.child->WaitFor(30s);
    ASSERT_TRUE(outcome.has_value()) << c.body;
    EXPECT_EQ(*outcome ? (*outcome)->Text() : "", c.outcome) << c.body;
    EXPECT_EQ(StateOf(started.child->Pid()), "gone") << c.body << ": reaped";
  }
}

// A word with a NUL in it would reach the child cut short: no child starts.
TEST(Process, AWordWithANulStartsNoChild) {
  for (bool in_env : {false, true}) {
    Spec spec;
    spec.path = "/bin/true";
    spec.argv = {"true", in_env ? "x" : std::string("-l\0root", 7)};
    if (in_env) spec.env = {std::string("A=1\0B=2", 7)};
    auto child = Start(spec);
    ASSERT_FALSE(child) << in_env;
    EXPECT_EQ(child.error().Text(), "fork/exec /bin/true: invalid argument") << in_env;
  }
}

TEST(Process, WaitForGivesNoneWhileTheChildRuns) {
  auto started = Sh("exec sleep 30");
  ASSERT_TRUE(started.child);
  EXPECT_FALSE(started.child->WaitFor(50ms).has_value());
  started.child->Signal(SIGKILL);
  auto outcome = started.child->WaitFor(30s);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->Text(), "signal: killed");
  // Collected: a later signal has no process to reach, and reaches none.
  started.child->Signal(SIGKILL);
  started.child->SignalGroup(SIGKILL);
  EXPECT_EQ(started.child->WaitFor(0ms).value()->Text(), "signal: killed");
}

// A helper the child left in its group goes at its end when asked, and lives on otherwise.
TEST(Process, TheGroupEndsWithTheChildWhenAsked) {
  for (bool end_group : {true, false}) {
    auto started = Sh("sleep 30 &\necho $!", end_group);
    ASSERT_TRUE(started.child);
    const pid_t helper = std::atoi(Line(started.out).c_str());
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(started.child->WaitFor(30s).has_value());
    EXPECT_EQ(GoneWithin(helper, end_group ? 5s : 300ms), end_group) << end_group;
    if (!end_group) ::kill(helper, SIGKILL);  // ours: started by this test's child
  }
}

// The last words come before the outcome; a flood is read at a bounded pace.
TEST(Process, StandardErrorReachesItsReader) {
  std::string said;
  auto started = Sh("echo last words >&2\nexit 1", false,
                    [&said](std::string_view chunk) { said.append(chunk); });
  ASSERT_TRUE(started.child);
  ASSERT_TRUE(started.child->WaitFor(30s).has_value());
  EXPECT_EQ(said, "last words\n");  // written on the watcher thread before the exit was collected

  std::atomic<std::size_t> flood{0};
  auto flooding = Sh("exec cat /dev/zero >&2", false,
                     [&flood](std::string_view chunk) { flood += chunk.size(); });
  ASSERT_TRUE(flooding.child);
  std::this_thread::sleep_for(1s);
  flooding.child->Signal(SIGKILL);
  ASSERT_TRUE(flooding.child->WaitFor(30s).has_value());
  EXPECT_GT(flood.load(), 0u);
  // Read without a pace, a second of cat gives gigabytes; at 64 KiB per 100 ms, under 1 MiB.
  EXPECT_LT(flood.load(), 4u << 20);
}

// Many children, one thread: starting forty adds no thread once the first has started.
TEST(Process, ChildrenHaveNoThreadOfTheirOwn) {
  auto first = Sh("exit 0");
  ASSERT_TRUE(first.child);
  ASSERT_TRUE(first.child->WaitFor(30s).has_value());
  const int threads = CountEntries("/proc/self/task");
  std::vector<Started> children;
  for (int i = 0; i < 40; ++i) children.push_back(Sh("exec sleep 30"));
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  std::vector<pid_t> pids;
  for (auto& c : children) pids.push_back(c.child->Pid());
  children.clear();  // each killed, and waited for
  for (pid_t pid : pids) EXPECT_EQ(StateOf(pid), "gone") << pid;
}

TEST(Process, TheSoftDescriptorLimitRisesToTheHardOne) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max > 256) {
    rlimit low = lim;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(OpenFileLimit(), 256u);
  }
  RaiseOpenFileLimit();
  EXPECT_EQ(OpenFileLimit(), lim.rlim_max == RLIM_INFINITY
                                 ? static_cast<std::size_t>(-1)
                                 : static_cast<std::size_t>(lim.rlim_max));
}

}  // namespace
}  // namespace ravlin::sys
