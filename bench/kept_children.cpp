// What a kept command connection costs this process, and what one whose child floods its
// standard error costs.
//
//   kept N   N ssh dial-stdio connections to the bed's swarm servers, each having answered one
//            GET /_ping and held open: the process's threads and descriptors before and after
//            (per connection: the growth divided by N)
//   flood K  K children writing standard error without end (cat /dev/zero) while their
//            standard output is idle, then while it speaks every 100 ms and is read: this
//            process's CPU over 5 s, per child, and how many connections are still open
// Targets: the children's threads are one watcher whatever N (growth ≤ 1 thread); at most 3
// descriptors per connection; under 5 % of a core per flooding child. Exit status 1 when one
// is missed.
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_kept_children [N...]   (default 16 150)
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/commandconn.h"
#include "support/temp_dir.h"
#include "testbed_timing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ravlin::bench::Clock;
using ravlin::server::CommandConn;

constexpr double kCpuTarget = 5.0;  // % of a core per flooding child
constexpr double kFdTarget = 3.0;   // per kept connection

int CountEntries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One keep-alive GET /_ping answered on conn.
bool Ping(CommandConn& conn) {
  std::string request = "GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n";
  if (!conn.Write(request).Ok()) return false;
  conn.SetDeadline(Clock::now() + 30s);
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\nOK") == std::string::npos) {
    auto r = conn.Read(buf);
    got.append(buf, r.count);
    if (!r.Ok()) return false;
  }
  conn.SetDeadline(std::nullopt);
  return true;
}

// Opens n connections, 16 set-ups at a time (their threads end before the count).
bool Kept(std::map<std::string, std::string>& bed, int n) {
  std::vector<std::string> ports;
  for (const char* key : {"PORT_tb_swarm1", "PORT_tb_swarm2"}) ports.push_back(bed[key]);
  const std::string search_path = bed["TESTBED_BIN"] + ":" + std::getenv("PATH");
  const int threads0 = CountEntries("/proc/self/task");
  const int fds0 = CountEntries("/proc/self/fd");
  std::vector<std::unique_ptr<CommandConn>> conns(static_cast<std::size_t>(n));
  std::atomic<int> next{0}, failed{0};
  {
    std::vector<std::jthread> dialers;
    for (int t = 0; t < 16; ++t) {
      dialers.emplace_back([&] {
        for (int i; (i = next++) < n;) {
          auto helper = ravlin::server::NewConnectionHelper(
              "ssh://root@127.0.0.1:" + ports[static_cast<std::size_t>(i) % ports.size()],
              search_path);
          if (!helper || !*helper) {
            ++failed;
            continue;
          }
          auto conn = CommandConn::New(std::stop_token{}, "ssh", (*helper)->args, search_path);
          if (!conn || !Ping(**conn)) {
            ++failed;
            continue;
          }
          conns[static_cast<std::size_t>(i)] = std::move(*conn);
        }
      });
    }
  }
  const int threads = CountEntries("/proc/self/task");
  const int fds = CountEntries("/proc/self/fd");
  const double per_conn = static_cast<double>(fds - fds0) / n;
  fmt::print("kept {:3}: threads {} -> {} (+{}), descriptors {} -> {} ({:.2f} per connection){}\n",
             n, threads0, threads, threads - threads0, fds0, fds, per_conn,
             failed ? fmt::format(", {} FAILED", failed.load()) : "");
  const auto start = Clock::now();
  conns.clear();
  fmt::print("          closed in {:.0f} ms\n", ravlin::bench::Ms(Clock::now() - start));
  return failed == 0 && threads - threads0 <= 1 && per_conn <= kFdTarget;
}

// K flooding children for 5 s: idle standard output, then one that speaks and is read.
bool Flood(int k) {
  ravlin::testsupport::TempDir dir;
  bool ok = true;
  for (bool speaking : {false, true}) {
    const std::string script = dir.Sub(speaking ? "speaks" : "idle");
    // The idle one keeps its standard output open (as descriptor 3) and silent.
    const std::string body = speaking ? "(while :; do echo x; sleep 0.1; done) &\n" : "exec 3>&1\n";
    {
      std::FILE* f = std::fopen(script.c_str(), "w");
      if (!f) return false;
      std::fprintf(f, "#!/bin/sh\n%sexec cat /dev/zero >&2\n", body.c_str());
      std::fclose(f);
      fs::permissions(script, fs::perms::owner_all);
    }
    std::vector<std::unique_ptr<CommandConn>> conns;
    for (int i = 0; i < k; ++i) {
      auto conn = CommandConn::New(std::stop_token{}, script, {}, "");
      if (!conn) return false;
      conns.push_back(std::move(*conn));
    }
    std::atomic<int> open{k};
    std::vector<std::jthread> readers;
    if (speaking) {
      for (auto& c : conns) {
        readers.emplace_back([&open, conn = c.get()] {
          char buf[256];
          conn->SetDeadline(Clock::now() + 5s);
          while (conn->Read(buf).Ok()) {
          }
          --open;
        });
      }
    }
    const double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(5s);
    const double cpu = (CpuSeconds() - cpu0) / 5 * 100 / k;
    // Still running: not reaped (a pid freed this late is not taken again within 5 s here).
    open = 0;
    for (auto& c : conns) open += ::kill(c->Pid(), 0) == 0 ? 1 : 0;
    if (!speaking) {
      char buf[16];
      conns.front()->SetDeadline(Clock::now() + 1s);
      auto r = conns.front()->Read(buf);
      if (!r.Ok() && r.err) fmt::print("          first: {}\n", r.err->Text().substr(0, 120));
    }
    fmt::print("flood {:2} ({} stdout): {:.1f} % of a core per child, {} of {} still open\n", k,
               speaking ? "speaking" : "idle", cpu, open.load(), k);
    for (auto& c : conns) c->Interrupt();
    readers.clear();
    conns.clear();
    ok = ok && cpu < kCpuTarget;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (!dir) {
    fmt::print(stderr, "set RAVLIN_TESTBED to a running test bed\n");
    return 2;
  }
  rlimit lim{};  // 300 connections of three descriptors pass the usual soft limit
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  // The one watcher and its own descriptors start with the first child: none of them is a
  // connection's.
  if (auto first = CommandConn::New(std::stop_token{}, "/bin/true", {}, ""); !first) return 1;
  auto bed = ravlin::bench::ReadEnv(dir);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {16, 150};
  bool ok = true;
  for (int n : counts) ok = Kept(bed, n) && ok;
  for (int k : {1, 4}) ok = Flood(k) && ok;
  return ok ? 0 : 1;
}
