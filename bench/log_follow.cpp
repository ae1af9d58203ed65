// Following a service that prints about 1,000 lines a second on the test bed, as
// one open log view does: the follower's rounds on a thread of their own, the view
// drawn after each batch and at 60 frames a second in between. Prints the CPU of
// this process (and, apart, of the follower's ssh child), View()'s frame times,
// how late lines arrive, what the view holds, and how long closing takes.
// Targets: CPU below 5 % of one core, frame time p99 below 16 ms, lines within 2 s,
// the view within its bounds, no ssh child 1 s after closing.
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_log_follow [seconds]
#include "dashboard/log_follow.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/client.h"
#include "testbed_timing.h"

namespace {

using ravlin::bench::Clock;
using ravlin::bench::Ms;

// Sums user and system time over all threads of this process, so the follower's thread and the
// drawing loop are counted together. RUSAGE_SELF leaves out child processes, which is why the ssh
// child's time is read from /proc instead.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peak resident size since the process started, not the present one; Linux gives ru_maxrss in
// KiB.
long MaxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The ssh children of this process: pid and their CPU seconds so far.
std::vector<std::pair<int, double>> SshChildren() {
  // A process may end between the directory listing and the read; its stat then comes back empty,
  // has no closing parenthesis and is skipped.
  std::vector<std::pair<int, double>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(ssh)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    // A zombie has already exited and merely waits to be reaped, so it does not count as a child
    // still there.
    if (ppid != getpid() || state == "Z") continue;
    std::string skip;
    // State is field 3 and the parent pid field 4, so nine more reads leave the stream at utime
    // (14) and stime (15), both in clock ticks.
    for (int i = 0; i < 9; ++i) rest >> skip;  // fields 6..14
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    out.emplace_back(std::stoi(e.path().filename()),
                     (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)));
  }
  return out;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "bench_log_follow: set RAVLIN_TESTBED=DIR of a started test bed\n");
    return 2;
  }
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
  auto bed = ravlin::bench::ReadEnv(dir);
  if (bed.empty()) {
    std::fprintf(stderr, "bench_log_follow: no testbed.env in %s\n", dir);
    return 2;
  }
  // Must come before search_path is read from PATH below, so that the test bed's own programs are
  // found first.
  setenv("PATH", (bed["TESTBED_BIN"] + ":" + std::getenv("PATH")).c_str(), 1);
  const std::string server = bed["LOGS_SERVER"];
  const std::string docker = ravlin::bench::LogsDocker(bed);
  if (!ravlin::bench::StartFastLogService(bed, "logsbench")) {
    std::fprintf(stderr, "bench_log_follow: the service could not be created\n");
    return 1;
  }
  std::this_thread::sleep_for(3s);  // its task starts

  ravlin::server::Settings settings;
  settings.docker_config_dir = bed["DOCKER_CONFIG"];
  settings.search_path = std::getenv("PATH");
  ravlin::dashboard::LogFollowSettings fs;
  fs.server = server;
  fs.stack = "logsbench";
  // Captures copies of the settings and the server name, so the callback does not depend on the
  // locals here.
  fs.connect = [settings, server](std::stop_token stop) {
    return ravlin::server::New(server, settings, stop);
  };
  auto follower = std::make_shared<ravlin::dashboard::LogFollower>(fs);
  ravlin::dashboard::LogView view("logsbench", server);
  view.SetSize(160, 50);

  // Guards inbox, the one thing the two threads hand over; the view is touched by the main thread
  // alone and needs no lock.
  std::mutex mu;
  std::vector<ravlin::dashboard::LogBatchMsg> inbox;
  std::jthread rounds([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Runs outside the lock, so a round that waits for output never holds up drawing.
      auto msg = follower->Round(stop);
      if (msg.closed) return;
      std::lock_guard lock(mu);
      inbox.push_back(std::move(msg));
    }
  });

  std::vector<double> frames, late;
  std::size_t lines = 0, failures = 0;
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    std::vector<ravlin::dashboard::LogBatchMsg> got;
    {
      std::lock_guard lock(mu);
      // Swapping keeps the lock short: the batches are worked through after it is released.
      got.swap(inbox);
    }
    for (auto& msg : got) {
      // Lateness needs the system clock, because time_ns is compared as nanoseconds since the
      // epoch. It includes the time a batch waited in the inbox; lines with time 0 are left out.
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      for (const auto& l : msg.lines) {
        if (l.time_ns != 0) late.push_back(static_cast<double>(now - l.time_ns) / 1e6);
      }
      // Counted before the lines are moved into the view.
      lines += msg.lines.size();
      failures += msg.failure ? 1 : 0;
      view.SetFailure(msg.failure);
      view.Add(std::move(msg.lines));
    }
    // Times the drawing alone; adding the lines is not part of a frame's figure, though its CPU is
    // part of the total.
    const auto t0 = Clock::now();
    const std::string drawn = view.View();
    frames.push_back(Ms(Clock::now() - t0));
    if (drawn.empty()) return 1;
    std::this_thread::sleep_for(16ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu0;
  // Read before closing, since the child's /proc entry disappears with it.
  double ssh_cpu = 0;
  for (const auto& [pid, s] : SshChildren()) ssh_cpu += s;

  // The time to close covers Close(), the join of the follower's thread and the wait for the last
  // ssh child. That wait polls every 5 ms and gives up 5 s after closing began, so a stuck child
  // cannot hang the run.
  const auto closing = Clock::now();
  follower->Close();
  rounds.request_stop();
  rounds.join();
  while (!SshChildren().empty() && Clock::now() - closing < 5s) std::this_thread::sleep_for(5ms);
  const double closed_ms = Ms(Clock::now() - closing);
  const bool child_left = !SshChildren().empty();
  // Runs after the closing time is taken, so removing the service does not add to it.
  std::system((docker + "service rm logsbench_fast >/dev/null 2>&1").c_str());

  // 100 is one core fully used: 0.6 s of CPU over 30 s gives 2 %.
  const double cpu_pct = 100 * cpu / wall;
  std::printf("followed %.1f s: %zu lines (%.0f/s), %zu failed rounds\n", wall, lines,
              static_cast<double>(lines) / wall, failures);
  std::printf("cpu       %.2f %% of one core (target < 5 %%); the ssh child %.2f %%\n", cpu_pct,
              100 * ssh_cpu / wall);
  std::printf("View()    p50 %.3f ms  p99 %.3f ms  max %.3f ms over %zu frames (target p99 < 16)\n",
              Percentile(frames, 0.5), Percentile(frames, 0.99), Percentile(frames, 1.0),
              frames.size());
  std::printf("late      p50 %.0f ms  p99 %.0f ms  max %.0f ms (target < 2000)\n",
              Percentile(late, 0.5), Percentile(late, 0.99), Percentile(late, 1.0));
  std::printf("view      %zu lines, %.1f MiB (bounds %zu, %zu MiB); max RSS %.1f MiB\n",
              view.Lines().size(), static_cast<double>(view.Lines().Bytes()) / (1 << 20),
              ravlin::dashboard::kMaxViewLines, ravlin::dashboard::kMaxViewBytes >> 20,
              static_cast<double>(MaxRssKiB()) / 1024);
  std::printf("close     no ssh child after %.0f ms%s\n", closed_ms,
              child_left ? " — one is LEFT" : "");
  // Lateness is judged by its maximum, frame time by its 99th percentile. Failed rounds, the ssh
  // child's CPU and the resident size are printed but do not affect the exit status.
  const bool ok = cpu_pct < 5 && Percentile(frames, 0.99) < 16 && Percentile(late, 1.0) < 2000 &&
                  view.Lines().size() <= ravlin::dashboard::kMaxViewLines &&
                  view.Lines().Bytes() <= ravlin::dashboard::kMaxViewBytes && !child_left &&
                  closed_ms < 1000;
  return ok ? 0 : 1;
}
