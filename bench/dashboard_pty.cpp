// The dashboard through a real pseudo-terminal, with 10,000 apps over 100
// servers and with 100,000 over 1,000: start-up to the first frame and to the
// built table, bytes written per key press while typing a filter, and the
// program's peak memory beside the floor's: a program of this benchmark's own
// that reads the same files on one thread, keeps the four texts a row shows,
// sorts them and formats the first page. Exits 1 when a target is missed.
// Usage: bench_dashboard_pty [path of ravlin]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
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
  double peak_to_floor = 0;  // ravlin's peak ÷ the floor's
};

// A process's peak resident memory, in KiB, from its status file.
long PeakKiBOf(const std::string& status_path) {
  std::ifstream status(status_path);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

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
  long PeakKiB() const { return PeakKiBOf("/proc/" + std::to_string(pid) + "/status"); }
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

// The floor, run as `bench_dashboard_pty --floor HOME` in a process of its own:
// every env file read with plain calls on one thread, the name, server, recipe
// and domain kept, sorted by lower-cased name, the first page formatted. Prints
// the page's size and its own peak memory in KiB.
int Floor(const fs::path& home) {
  struct App {
    std::string name, server, recipe, domain;
  };
  std::vector<App> apps;
  std::string content;
  char buf[65536];
  for (const auto& server : fs::directory_iterator(home / ".murn" / "servers")) {
    for (const auto& file : fs::directory_iterator(server.path())) {
      const std::string path = file.path().string();
      if (!path.ends_with(".env")) continue;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      content.clear();
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) content.append(buf, static_cast<size_t>(n));
      ::close(fd);
      App app;
      const std::string name = file.path().filename().string();
      app.name = name.substr(0, name.size() - 4);
      app.server = server.path().filename().string();
      for (std::string_view rest = content; !rest.empty();) {
        const size_t lf = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(std::min(lf + 1, rest.size()));
        if (line.starts_with("RECIPE=") || line.starts_with("TYPE=")) {
          app.recipe = line.substr(line.find('=') + 1);
        } else if (line.starts_with("DOMAIN=")) {
          app.domain = line.substr(7);
        }
      }
      apps.push_back(std::move(app));
    }
  }
  auto lower = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  std::sort(apps.begin(), apps.end(),
            [&](const App& a, const App& b) { return lower(a.name) < lower(b.name); });
  std::string page;
  for (size_t i = 0; i < apps.size() && i < static_cast<size_t>(kRows - 10); ++i) {
    char line[512];
    std::snprintf(line, sizeof line, "| %-40.40s | %-20.20s | %-20.20s | %-12s |\n",
                  apps[i].domain.c_str(), apps[i].server.c_str(), apps[i].recipe.c_str(), "?");
    page += line;
  }
  std::printf("%zu %ld\n", page.size(), PeakKiBOf("/proc/self/status"));
  return 0;
}

// The floor's peak memory in MB, from a process of its own.
double FloorPeakMb(const fs::path& home) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::string self = fs::read_symlink("/proc/self/exe").string(), where = home.string();
    char* argv[] = {self.data(), const_cast<char*>("--floor"), where.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  long bytes = 0, kib = -1;
  if (std::sscanf(said.c_str(), "%ld %ld", &bytes, &kib) != 2 || bytes <= 0) return -1;
  return static_cast<double>(kib) / 1024.0;
}

// Prints the figures of one fixture; false when one misses its target.
bool Measure(const std::string& program, int apps, int servers, int runs, Targets targets) {
  const fs::path home = MakeHome(apps, servers);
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
  c.Read(150ms, 2s);
  // Each key alone in its read; then backspaces widen the filter again.
  std::vector<double> bytes;
  for (char ch : std::string("app0123\x7f\x7f\x7f")) {
    c.Write(std::string(1, ch));
    bytes.push_back(static_cast<double>(c.Read(120ms, 2s)));
  }
  const double peak = static_cast<double>(c.PeakKiB()) / 1024.0;
  c.Quit();
  const double floor = FloorPeakMb(home);
  fs::remove_all(home);

  bool ok = true;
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
  std::printf("  peak memory of the floor (one thread: read, sort, first page): %.1f MB\n", floor);
  std::printf("  ravlin's peak / the floor's: %.2f%s\n", peak / floor,
              check(floor > 0 ? peak / floor : -1, targets.peak_to_floor, "x").c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--floor") return Floor(argv[2]);
  std::string program =
      argc > 1
          ? argv[1]
          : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ravlin").string();
  bool ok =
      Measure(program, 10'000, 100, 5, {.first_frame_ms = 80, .table_ms = 100, .peak_mb = 30});
  ok = Measure(program, 100'000, 1'000, 3, {.first_frame_ms = 1000, .peak_mb = 60, .peak_to_floor = 2}) && ok;
  std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
