// The built program in a pseudo-terminal with its log view ("L") open on the test bed's
// swarm2, following for a while: once the stack `logs` (its ticker prints 10 lines a
// second, with its neighbours about 13), once a stack of the benchmark's own whose
// service prints about 1,000 lines a second. For each: the program's CPU (and, apart, its
// ssh child's), its resident size, and esc to its last ssh child gone; at the end "q"
// from an open view to the process's end, no ssh child left.
// Targets: CPU below 5 % of one core; close and quit within 1 s. Exit status 1 when one
// is missed.
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_log_view_pty [seconds]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.h"
#include "support/temp_dir.h"
#include "testbed_timing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ravlin::bench::Clock;
using ravlin::bench::Ms;

constexpr double kCpuTarget = 5.0;     // % of one core
constexpr double kCloseTarget = 1000;  // ms

// utime + stime of a process in seconds; its resident size in bytes.
double CpuSeconds(int pid, long* rss = nullptr) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0, pages = 0;
  for (int i = 3; i <= 24 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
    if (i == 24) pages = std::atol(field.c_str());
  }
  if (rss) *rss = pages * sysconf(_SC_PAGESIZE);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The live ssh children of pid.
std::vector<int> SshChildren(int pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(ssh)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

// pid is a live ssh process (pids are not reused within moments).
bool SshAlive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.find("(ssh)") != std::string::npos &&
         close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The greatest number after `word` on the screen: -1 if none.
long Newest(const std::vector<std::string>& lines, const std::string& word) {
  long newest = -1;
  for (const auto& line : lines) {
    const auto at = line.find(word);
    if (at != std::string::npos) newest = std::max(newest, std::atol(line.c_str() + at + word.size()));
  }
  return newest;
}

struct Phase {
  std::string stack;
  std::string word;  // before the service's line number
  double cpu = 0, ssh_cpu = 0, close_ms = 0, rate = 0;
  long rss = 0;
  bool opened = false;
};

// "L" on the highlighted row, `seconds` of following after 3 s to settle, then esc.
void Follow(ravlin::e2e::PtyProcess& p, Phase& phase, int seconds) {
  p.Write("L");
  phase.opened = p.WaitForText(" logs of ", 10s) &&
                 p.WaitFor([](const auto& l) { return l.size() > 2 && !l[1].empty(); }, 15s);
  if (!phase.opened) return;
  p.Pump(3s);  // the first rounds' tails drawn
  const auto children = SshChildren(p.Pid());
  const double ssh0 = children.empty() ? 0 : CpuSeconds(children.front());
  const double cpu0 = CpuSeconds(p.Pid());
  const long first = Newest(p.Lines(), phase.word);
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(seconds)) p.Pump(100ms);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  phase.rate = static_cast<double>(Newest(p.Lines(), phase.word) - first) / wall;
  phase.cpu = 100 * (CpuSeconds(p.Pid(), &phase.rss) - cpu0) / wall;
  if (!children.empty()) phase.ssh_cpu = 100 * (CpuSeconds(children.front()) - ssh0) / wall;
  const auto closing = Clock::now();
  p.Write("\x1b");
  while (!SshChildren(p.Pid()).empty() && Clock::now() - closing < 10s) p.Pump(1ms);
  phase.close_ms = Ms(Clock::now() - closing);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "bench_log_view_pty: set RAVLIN_TESTBED=DIR of a started test bed\n");
    return 2;
  }
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
  auto bed = ravlin::bench::ReadEnv(dir);
  if (bed.empty()) {
    std::fprintf(stderr, "bench_log_view_pty: no testbed.env in %s\n", dir);
    return 2;
  }
  const std::string server = bed["LOGS_SERVER"];
  const std::string docker = ravlin::bench::LogsDocker(bed);
  if (!ravlin::bench::StartFastLogService(bed, "logsview")) {
    std::fprintf(stderr, "bench_log_view_pty: the service could not be created\n");
    return 1;
  }

  // Two apps on swarm2: "fast" (the benchmark's stack) first, then "logs".
  ravlin::testsupport::TempDir home;
  const std::string folder = home.Sub(".murn/servers/" + server);
  fs::create_directories(folder);
  std::ofstream(folder + "/fast.env") << "RECIPE=rweb\nDOMAIN=fast.test\nSTACK_NAME=logsview\n";
  std::ofstream(folder + "/logs.env") << "RECIPE=rweb\nDOMAIN=logs.test\n";
  ravlin::e2e::PtyOptions o;
  o.rows = 50;
  o.cols = 160;
  o.env = {{"HOME", home.Path()},
           {"TERM", "xterm-256color"},
           {"LANG", "C.UTF-8"},
           {"PATH", bed["TESTBED_BIN"] + ":/usr/bin:/bin"},
           {"DOCKER_CONFIG", bed["DOCKER_CONFIG"]},
           {"HTTPS_PROXY", "http://127.0.0.1:9"}};
  auto p = ravlin::e2e::PtyProcess::Start(RAVLIN_BINARY, o);
  if (!p->WaitForText("1/1", 10s)) return 1;
  std::this_thread::sleep_for(2s);  // the service's task starts

  Phase fast{"logsview", "fast line "}, logs{"logs", "ticker │ tick "};
  Follow(*p, fast, seconds);
  p->Write("j");
  p->Pump(100ms);
  Follow(*p, logs, seconds);
  p->Write("L");
  const bool reopened = p->WaitFor([&](const auto&) { return !SshChildren(p->Pid()).empty(); });
  const auto last = SshChildren(p->Pid());
  const auto quitting = Clock::now();
  p->Write("q");
  const bool ended = p->WaitExit(10s).has_value();
  const double quit_ms = Ms(Clock::now() - quitting);
  bool left = false;  // an ssh child of the program's that outlived it
  for (int child : last) left = left || SshAlive(child);
  std::system((docker + "service rm logsview_fast >/dev/null 2>&1").c_str());

  bool ok = reopened && ended && quit_ms <= kCloseTarget;
  fmt::print("the log view of the built program, {} s each\n", seconds);
  for (const Phase* ph : {&fast, &logs}) {
    ok = ok && ph->opened && ph->cpu < kCpuTarget && ph->close_ms <= kCloseTarget;
    fmt::print("  stack {:9} {:6.0f} lines/s: CPU {:6.2f} % (target < {:.0f}), its ssh child "
               "{:6.2f} %, RSS {:6.1f} MiB, esc to no ssh child {:7.1f} ms{}\n",
               ph->stack, ph->rate, ph->cpu, kCpuTarget, ph->ssh_cpu,
               static_cast<double>(ph->rss) / (1 << 20), ph->close_ms,
               ph->opened ? "" : " — the view did not open");
  }
  fmt::print("  \"q\" from an open view to the exit               {:7.1f} ms (target {:.0f}){}\n",
             quit_ms, kCloseTarget, ended ? "" : " — it did not end");
  if (left) fmt::print("  an ssh child outlived the program\n");
  return ok && !left ? 0 : 1;
}
