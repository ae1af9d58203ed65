// The dashboard through a real pseudo-terminal, with 10,000 apps over 100
// servers and with 100,000 over 1,000: start-up to the first frame and to the
// built table, bytes written per key press while typing a filter, and the
// program's peak memory. Exits 1 when a target is missed.
// Usage: bench_dashboard_pty [path of ravlin]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRows = 40;
constexpr int kCols = 140;

struct Targets {
  double first_frame_ms = 0;  // 0: none
  double table_ms = 0;
  double peak_mb = 0;
};

// Holds the terminal's master side and the process until Quit, which has to be called once per
// child. output keeps what both reading methods receive, so WaitFor also finds text that came in
// earlier.
struct Child {
  int master = -1;
  pid_t pid = -1;
  std::string output;

  // Reads for up to `limit`; stops early once nothing came for `quiet`.
  size_t Read(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    size_t got = 0;
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::read(master, buf, sizeof buf);
      // On Linux a read of the master fails once the child's side is closed, so an error is a
      // usual end here.
      if (n <= 0) break;
      output.append(buf, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
    }
    return got;
  }
  // Reads until text appears in the output; the time it took.
  double WaitFor(const std::string& text, Clock::time_point since) {
    // Searches the whole output again after each read, so text split across two reads is found.
    while (output.find(text) == std::string::npos) {
      if (Clock::now() - since > 30s) return -1;
      pollfd p{master, POLLIN, 0};
      // Polls in slices of 100 ms so that a silent child still meets the 30 s deadline, which
      // gives -1.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return -1;
      output.append(buf, static_cast<size_t>(n));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  }
  void Write(std::string_view s) { [[maybe_unused]] auto n = ::write(master, s.data(), s.size()); }
  long PeakKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The line looks like "VmHWM:   12345 kB": substr drops the six-character label, and stol
      // skips the blanks and stops before the unit.
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  void Quit() {
    Write("q");
    // Draining lets the child finish its last output; with a full terminal buffer it could block,
    // and waitpid would then never return.
    Read(50ms, 2s);
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(master);
  }
};

Child Spawn(const std::string& program, const std::string& home) {
  Child c;
  winsize ws{kRows, kCols, 0, 0};
  std::string h = "HOME=" + home;
  std::vector<char*> envp = {h.data(), const_cast<char*>("TERM=xterm-256color"),
                             const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  c.pid = ::forkpty(&c.master, nullptr, nullptr, &ws);
  // execve returns only on failure, and _exit then ends the child without flushing buffers copied
  // from the parent.
  if (c.pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return c;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A home whose servers hold `apps` app env files, `servers` folders.
fs::path MakeHome(int apps, int servers) {
  fs::path home = fs::temp_directory_path() /
                  ("ravlin-bench-" + std::to_string(::getpid()) + "-" + std::to_string(apps));
  for (int i = 0; i < apps; ++i) {
    fs::path dir = home / ".murn" / "servers" / ("server" + std::to_string(i % servers));
    // The first rounds visit each folder once, so with 100 servers app 250 finds server50 already
    // made at i = 50.
    if (i < servers) fs::create_directories(dir);
    char name[32];
    std::snprintf(name, sizeof name, "app%05d", i);
    std::ofstream(dir / (std::string(name) + ".env"))
        << "RECIPE=recipe" << i % 37 << "\nDOMAIN=" << name << ".example.com\n";
  }
  return home;
}

// Prints the figures of one fixture; false when one misses its target.
bool Measure(const std::string& program, int apps, int servers, int runs, Targets targets) {
  const fs::path home = MakeHome(apps, servers);
  // The page count rounded up, with kRows - 10 = 30 rows to a page: (10,000 + 29) / 30 gives
  // "1/334", and 100,000 apps give "1/3334".
  const std::string indicator = "1/" + std::to_string((apps + kRows - 11) / (kRows - 10));

  std::vector<double> first_frame, table_frame;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    Child c = Spawn(program, home);
    first_frame.push_back(c.WaitFor("ravlin v0.1.0", start));
    table_frame.push_back(c.WaitFor(indicator, start));
    c.Quit();
  }

  Child c = Spawn(program, home);
  c.WaitFor(indicator, Clock::now());
  c.Read(300ms, 3s);  // the spinner's ticks change nothing on screen
  size_t idle = c.Read(500ms, 500ms);
  c.Write("/");
  // The output of opening the filter is drained here, so it is not charged to the first key.
  c.Read(150ms, 2s);
  // Each key alone in its read; then backspaces widen the filter again.
  std::vector<double> bytes;
  // Seven characters and three erasures make 10 samples; for this even count Median takes the
  // sixth smallest.
  for (char ch : std::string("app0123\x7f\x7f\x7f")) {
    c.Write(std::string(1, ch));
    bytes.push_back(static_cast<double>(c.Read(120ms, 2s)));
  }
  // Must come before Quit, as the /proc entry goes with the process. A missing figure gives a
  // negative value, which check counts as missed.
  const double peak = static_cast<double>(c.PeakKiB()) / 1024.0;
  c.Quit();
  fs::remove_all(home);

  bool ok = true;
  // Called while the figures are printed, and clears ok as a side effect, so ok is final only
  // after the last print. A value of 72 against 80 prints ratio 0.90.
  auto check = [&](double value, double target, const char* unit) {
    if (target <= 0) return std::string();
    const bool met = value >= 0 && value < target;
    ok = ok && met;
    char text[96];
    std::snprintf(text, sizeof text, " (target under %.0f %s, ratio %.2f%s)", target, unit,
                  value / target, met ? "" : ", MISSED");
    return std::string(text);
  };
  const double first = Median(first_frame), table = Median(table_frame);
  std::printf("%d apps over %d servers (medians of %d runs):\n", apps, servers, runs);
  std::printf("  start-up to first frame: %.1f ms%s\n", first,
              check(first, targets.first_frame_ms, "ms").c_str());
  std::printf("  start-up to the table: %.1f ms%s\n", table,
              check(table, targets.table_ms, "ms").c_str());
  std::printf(
      "  bytes to the terminal per key press while filtering: median %.0f, max %.0f (%zu keys)\n",
      Median(bytes), *std::max_element(bytes.begin(), bytes.end()), bytes.size());
  std::printf("  bytes while idle for 500 ms: %zu\n", idle);
  std::printf("  peak memory of ravlin: %.1f MB%s\n", peak,
              check(peak, targets.peak_mb, "MB").c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Run as /build/bench/bench_dashboard_pty, the default is /build/ravlin.
  std::string program =
      argc > 1
          ? argv[1]
          : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ravlin").string();
  bool ok =
      Measure(program, 10'000, 100, 5, {.first_frame_ms = 80, .table_ms = 100, .peak_mb = 30});
  // Measure stands to the left of && so that the second fixture runs even if the first missed a
  // target.
  ok = Measure(program, 100'000, 1'000, 3, {.first_frame_ms = 1000, .peak_mb = 250}) && ok;
  std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
