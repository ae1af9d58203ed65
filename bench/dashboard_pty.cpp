// The dashboard with 10,000 apps through a real pseudo-terminal: start-up to
// the first frame and to the built table, bytes written per key press while
// typing a filter, and the program's peak memory.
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

constexpr int kApps = 10000;
constexpr int kServers = 100;
constexpr int kRows = 40;
constexpr int kCols = 140;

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
      if (n <= 0) break;
      output.append(buf, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
    }
    return got;
  }
  // Reads until text appears in the output; the time it took.
  double WaitFor(const std::string& text, Clock::time_point since) {
    while (output.find(text) == std::string::npos) {
      if (Clock::now() - since > 30s) return -1;
      pollfd p{master, POLLIN, 0};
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
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  void Quit() {
    Write("q");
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

}  // namespace

int main(int argc, char** argv) {
  std::string program =
      argc > 1 ? argv[1] : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ravlin").string();
  fs::path home = fs::temp_directory_path() / ("ravlin-bench-" + std::to_string(::getpid()));
  for (int i = 0; i < kApps; ++i) {
    fs::path dir = home / ".murn" / "servers" / ("server" + std::to_string(i % kServers));
    if (i < kServers) fs::create_directories(dir);
    char name[32];
    std::snprintf(name, sizeof name, "app%05d", i);
    std::ofstream(dir / (std::string(name) + ".env"))
        << "RECIPE=recipe" << i % 37 << "\nDOMAIN=" << name << ".example.com\n";
  }
  const std::string indicator = "1/" + std::to_string((kApps + kRows - 11) / (kRows - 10));

  std::vector<double> first_frame, table_frame;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    Child c = Spawn(program, home);
    first_frame.push_back(c.WaitFor("ravlin v0.1.0", start));
    table_frame.push_back(c.WaitFor(indicator, start));
    c.Quit();
  }
  std::printf("start-up to first frame: median %.1f ms\n", Median(first_frame));
  std::printf("start-up to the table (%d apps): median %.1f ms\n", kApps, Median(table_frame));

  Child c = Spawn(program, home);
  c.WaitFor(indicator, Clock::now());
  c.Read(300ms, 3s);  // the spinner's ticks change nothing on screen
  size_t idle = c.Read(500ms, 500ms);
  c.Write("/");
  c.Read(150ms, 2s);
  // Each key alone in its read; then backspaces widen the filter again.
  std::vector<double> bytes;
  for (char ch : std::string("app0123\x7f\x7f\x7f")) {
    c.Write(std::string(1, ch));
    bytes.push_back(static_cast<double>(c.Read(120ms, 2s)));
  }
  std::printf("bytes to the terminal per key press while filtering: median %.0f, max %.0f (%zu keys)\n",
              Median(bytes), *std::max_element(bytes.begin(), bytes.end()), bytes.size());
  std::printf("bytes while idle for 500 ms: %zu\n", idle);
  std::printf("peak memory of ravlin with %d apps: %.1f MB (target 40 MB)\n", kApps,
              static_cast<double>(c.PeakKiB()) / 1024.0);
  c.Quit();
  fs::remove_all(home);
  return 0;
}
