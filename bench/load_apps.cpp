// Loading apps (discovery, reading, sorting) against plain open/read of the
// same files, in the same run: 10,000 apps over 100 servers (target: at most
// 1.0x the plain read) and 100,000 over 1,000 servers (target: within 10.5x of
// the 10,000-app load); and the CPU (user + system, every thread) of each,
// the load's within 1.5x the plain read's; beside them, for telling the machine's
// part, the plain read spread over as many threads as the loader uses. Exits 1
// when a target is missed.
#include <fcntl.h>
#include <sched.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app.h"
#include "sys/parallel.h"

namespace {

constexpr int kAppsPerServer = 100;
constexpr double kSmallTarget = 1.0;   // load / plain read, 10,000 apps
constexpr double kLargeTarget = 10.5;  // 100,000-app load / 10,000-app load
constexpr double kCpuTarget = 1.5;     // load CPU / plain read CPU, either size

const char* const kRecipes[] = {"wordpress", "nextcloud", "gitea",   "mediawiki", "matrix-synapse",
                                "ghost",     "keycloak",  "outline", "plausible", "n8n"};

std::vector<std::string> MakeTree(const std::string& servers, int num_servers) {
  std::vector<std::string> paths;
  for (int s = 0; s < num_servers; ++s) {
    std::string server = fmt::format("node{:03}.example.net", s);
    std::filesystem::create_directories(servers + "/" + server);
    for (int a = 0; a < kAppsPerServer; ++a) {
      int n = s * kAppsPerServer + a;
      const char* recipe = kRecipes[n % 10];
      std::string name = fmt::format("{}{}.example.org", recipe, n);
      std::string path = servers + "/" + server + "/" + name + ".env";
      std::ofstream(path) << fmt::format(
          "# {} on {}\n"
          "TYPE={}\n"
          "DOMAIN={}\n"
          "LETS_ENCRYPT_ENV=production\n"
          "## Secrets\n"
          "SECRET_DB_PASSWORD_VERSION=v1\n"
          "COMPOSE_FILE=\"compose.yml:compose.smtp.yml\"\n"
          "SMTP_FROM=\"noreply@${{DOMAIN}}\"\n"
          "export TIMEOUT=300\n",
          name, server, recipe, name);
      paths.push_back(path);
    }
  }
  return paths;
}

// The baseline: every file opened and read to its end with plain calls.
size_t ReadAll(const std::vector<std::string>& paths) {
  size_t bytes = 0;
  char buf[65536];
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes += static_cast<size_t>(n);
    ::close(fd);
  }
  return bytes;
}

// The same read split over `threads` threads, each with a descriptor table of
// its own (as the loader's), beside the one-thread read: what this machine adds
// to the CPU of the same work when several cores are busy at once (not a
// target; it tells the loader's own cost from the machine's).
size_t ReadAllOn(const std::vector<std::string>& paths, size_t threads) {
  std::atomic<size_t> bytes{0};
  std::vector<std::thread> helpers;
  for (size_t t = 0; t < threads; ++t) {
    helpers.emplace_back([&, t] {
      (void)::unshare(CLONE_FILES);
      std::vector<std::string> mine;
      for (size_t i = t; i < paths.size(); i += threads) mine.push_back(paths[i]);
      bytes += ReadAll(mine);
    });
  }
  for (std::thread& h : helpers) h.join();
  return bytes;
}

// The loaded records, kept until the timing has stopped: freeing is not loading.
struct Loaded {
  ravlin::config::AppList apps;
};

Loaded Load(const std::string& servers) {
  auto files = ravlin::config::LoadAppFiles(servers, {""});
  if (!files) {
    std::fprintf(stderr, "load: %s\n", files.error().message.c_str());
    std::exit(1);
  }
  auto apps = ravlin::config::GetApps(*files, "");
  *files = {};
  if (!apps) {
    std::fprintf(stderr, "load: %s\n", apps.error().message.c_str());
    std::exit(1);
  }
  ravlin::config::SortByName(*apps);
  return {std::move(*apps)};
}

// User + system time of the whole process (its threads joined), in ms.
double CpuMillis() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Timed {
  double wall = 0;  // ms
  double cpu = 0;   // ms
};

template <class F>
Timed Millis(F f) {
  const double cpu = CpuMillis();
  auto start = std::chrono::steady_clock::now();
  f();
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return {wall, CpuMillis() - cpu};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  size_t apps = 0;
  int servers = 0;
  int rounds = 0;
  double plain = 0;      // median ms
  double load = 0;       // median ms
  double plain_cpu = 0;  // median ms of user + system time
  double load_cpu = 0;
  size_t threads = 0;          // the loader's
  double plain_spread_cpu = 0;  // median ms of the plain read on that many threads
};

// A fresh tree in a temporary folder, removed again before returning.
Figures Measure(int num_servers, int rounds) {
  std::string root = std::filesystem::temp_directory_path() / "ravlin-bench-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) std::exit(1);
  std::string servers = root + "/servers";
  auto paths = MakeTree(servers, num_servers);
  ::sync();  // the new files written back now, not while either side is timed

  ReadAll(paths);  // warm the page cache for both sides
  Figures f{Load(servers).apps.size(), num_servers, rounds};
  f.threads = ravlin::sys::DefaultWorkers();
  std::vector<double> plain, load, plain_cpu, load_cpu, spread_cpu;
  for (int r = 0; r < rounds; ++r) {
    const Timed p = Millis([&] { ReadAll(paths); });
    Loaded kept;
    const Timed l = Millis([&] { kept = Load(servers); });
    const Timed s = Millis([&] { ReadAllOn(paths, f.threads); });
    plain.push_back(p.wall);
    plain_cpu.push_back(p.cpu);
    load.push_back(l.wall);
    load_cpu.push_back(l.cpu);
    spread_cpu.push_back(s.cpu);
  }
  std::filesystem::remove_all(root);
  f.plain = Median(plain);
  f.load = Median(load);
  f.plain_cpu = Median(plain_cpu);
  f.load_cpu = Median(load_cpu);
  f.plain_spread_cpu = Median(spread_cpu);
  return f;
}

void Print(const Figures& f) {
  std::printf("%zu apps over %d servers (medians of %d):\n", f.apps, f.servers, f.rounds);
  std::printf("  plain open/read of the files:       %.2f ms\n", f.plain);
  std::printf("  LoadAppFiles + GetApps + sort:      %.2f ms (ratio to plain %.2f)\n", f.load,
              f.load / f.plain);
  std::printf(
      "  CPU, user + system: plain %.2f ms, load %.2f ms (ratio %.2f, target at most %.1f)\n",
      f.plain_cpu, f.load_cpu, f.load_cpu / f.plain_cpu, kCpuTarget);
  std::printf("  the plain read on the loader's %zu threads: CPU %.2f ms (%.2fx one thread's; "
              "load / it %.2f)\n",
              f.threads, f.plain_spread_cpu, f.plain_spread_cpu / f.plain_cpu,
              f.load_cpu / f.plain_spread_cpu);
}

}  // namespace

int main() {
  const Figures small = Measure(100, 9);
  const Figures large = Measure(1000, 5);
  Print(small);
  Print(large);
  const double small_ratio = small.load / small.plain, large_ratio = large.load / small.load;
  const bool cpu_ok = small.load_cpu <= kCpuTarget * small.plain_cpu &&
                      large.load_cpu <= kCpuTarget * large.plain_cpu;
  const bool ok = small_ratio <= kSmallTarget && large_ratio <= kLargeTarget && cpu_ok;
  std::printf("10,000 apps, load / plain read:       %.2f (target at most %.1f)\n", small_ratio,
              kSmallTarget);
  std::printf("100,000 apps, load / 10,000-app load: %.2f (target at most %.1f)\n", large_ratio,
              kLargeTarget);
  std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
