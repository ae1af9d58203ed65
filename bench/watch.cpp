// The live view ("w") over 16 servers of the test bed (contexts of its own that point at
// the bed's swarm servers in turn, one app each).
//
// In this process, the dashboard's own rounds (RunRound: the round's commands on threads,
// the answers through Update one by one):
//   cold    a round's start to its last row filled, no connection open yet (median of 3)
//   warm    the same on the kept connections (median of the rounds)
//   single  each server alone, on a connection of its own made for it: the slowest (median
//           of 3 sweeps)
//   silent  one server among the 16 that takes connections and never speaks: the round's
//           start to the last of the other 15 rows filled
//   health  the warm round with one unhealthy stack among the 16 (one task request) beside the
//           same round with that server's app at full strength, and the task requests healthy
//           fleets make (none)
// The built program in a pseudo-terminal, watching the same servers:
//   cpu     the process's CPU over 60 s of watching at the default interval
//   flat    resident size, threads and descriptors after round 10 and after round 100
//   close   "w" off to the last ssh child gone, and "q" to the process's end
// Targets: warm ≤ 0.2 × cold; cold ≤ 1.5 × single; silent ≤ 1.5 s; unhealthy warm ≤ 1.5 ×
// healthy warm and no task request while all is well; cpu < 1 %; threads and
// descriptors equal and the resident size within 2 MiB; close within 1 s. Exit status 1
// when one is missed.
// The catalogue's web endpoint is a loopback port nobody serves.
// For any count of servers N (a fleet; the figures above only with the 16), in one run:
//   cold, warm, and the ssh children started per warm round (by their pids), as above;
//   cold16  a cold round over the first 16 of them
//   floor   N ssh dial-stdio children each answered once, then one GET of the service list
//           on each at the same time: to the last answer (median of 3)
//   program the built program watching the N: after a round, its threads, descriptors and
//           the proportional set size of it and its ssh children; the most threads during
//           a round ("s"); "w" off and "q" to no ssh child left
// Targets for a fleet: warm ≤ 2 × floor and no ssh started by a warm round (from 150
// servers on); threads ≤ 16 and ≤ 3 descriptors per kept server after a round; cold ≤ 5 ×
// cold16; close within 1 s.
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_watch [warm rounds] [servers]
#include <fmt/format.h>
#include <sys/resource.h>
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

#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"
#include "dashboard/watch_runner.h"
#include "fleet_figures.h"
#include "program_figures.h"
#include "pty_harness.h"
#include "server/app_statuses.h"
#include "server/connection_pool.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "testbed_timing.h"

namespace {

namespace fs = std::filesystem;
namespace dash = ravlin::dashboard;
using namespace std::chrono_literals;
using ravlin::bench::Clock;
using ravlin::bench::Median;
using ravlin::bench::Ms;
using ravlin::bench::Figures;
using ravlin::bench::ProcessFigures;
using ravlin::bench::SshChildren;

constexpr double kWarmTarget = 0.2;     // × cold
constexpr double kColdTarget = 1.5;     // × the slowest single server
constexpr double kSilentTarget = 1500;  // ms to the other rows
constexpr double kUnhealthyTarget = 1.5;  // × the same warm round with no stack short
constexpr double kCpuTarget = 1.0;      // % between rounds
constexpr long kRssSlack = 2 << 20;
constexpr int kRepeats = 3;            // cold figures are medians of this many
constexpr double kCloseTarget = 1000;  // ms from "w" off or "q" to every ssh child gone
constexpr double kFloorTarget = 2.0;      // a fleet's warm round × its floor
constexpr double kFleetColdTarget = 5.0;  // a fleet's cold round × the cold round over 16
constexpr int kThreadTarget = 16;         // in the program after a round
constexpr double kFdTarget = 3.0;         // per kept server

// One app per server, its stack the one the server's swarm target has.
std::vector<ravlin::config::App> AppsFor(const std::vector<std::string>& servers,
                                         const std::vector<std::string>& stacks) {
  std::vector<ravlin::config::App> apps;
  for (size_t i = 0; i < servers.size(); ++i) {
    ravlin::config::App app;
    app.name = app.domain = fmt::format("app{:02}.test", i);
    app.server = servers[i];
    app.recipe = "rweb";
    app.env = {{"RECIPE", "rweb"}, {"STACK_NAME", stacks[i]}};
    apps.push_back(app);
  }
  return apps;
}

dash::Model ModelFor(std::vector<ravlin::config::App> apps, const dash::PollSettings& settings) {
  dash::Model m = dash::InitialModel(std::move(apps), settings);
  m.table = dash::BuildAppTable(m.apps, 200, 60);
  return m;
}

int Deployed(const dash::Model& m) {
  int n = 0;
  for (const auto& row : m.table.Rows()) n += row->Cell(dash::kStatusColumn).starts_with("deployed");  // "deployed 0/0" too
  return n;
}

std::vector<std::string> SshDial(const std::string& port) {
  return {"ssh",    "-o",     "ConnectTimeout=5", "-p", port, "root@127.0.0.1",
          "docker", "system", "dial-stdio"};
}

bool AllDeployed(const std::vector<std::string>& lines, int count) {
  int n = 0;
  for (const auto& l : lines) n += l.find("┃deployed ") != std::string::npos;
  return n == count;
}


// The program's tree: one env file per server's app.
void WriteEnvFiles(const ravlin::testsupport::TempDir& home, const std::vector<std::string>& names,
                   const std::vector<std::string>& stacks) {
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string folder = home.Sub(".murn/servers/" + names[i]);
    fs::create_directories(folder);
    std::ofstream(folder + fmt::format("/app{:02}.env", i))
        << "RECIPE=rweb\nDOMAIN=" << fmt::format("app{:02}.test", i) << "\nSTACK_NAME=" << stacks[i]
        << "\n";
  }
}

// A screen tall enough for every row.
ravlin::e2e::PtyOptions ProgramOptions(const ravlin::testsupport::TempDir& home,
                                       const ravlin::testsupport::TempDir& config,
                                       const std::string& path, int count) {
  ravlin::e2e::PtyOptions o;
  o.rows = std::max(40, count + 10);
  o.cols = 200;
  o.env = {{"HOME", home.Path()},
           {"TERM", "xterm-256color"},
           {"LANG", "C.UTF-8"},
           {"PATH", path},
           {"DOCKER_CONFIG", config.Path()},
           {"HTTPS_PROXY", "http://127.0.0.1:9"}};
  return o;
}

struct FleetFigures {
  bool filled = false;
  int kept = 0;  // ssh children after the first round
  ProcessFigures start, idle, off;  // before the watch, after a round, after "w" off
  long pss = 0;          // the program and its ssh children, after a round
  int round_threads = 0;  // the most seen during a round ("s")
  double round_ms = 0;    // "s" to the round's threads gone
  double off_ms = 0, quit_ms = 0;
  bool ended = false;
};

// The program watching count servers: what it holds after a round, the threads of a round,
// and "w" off and "q" to no ssh child left.
FleetFigures WatchFleet(const ravlin::e2e::PtyOptions& options, int count) {
  FleetFigures f;
  auto p = ravlin::e2e::PtyProcess::Start(RAVLIN_BINARY, options);
  if (!p->WaitForText("1/1", 10s)) return f;
  f.start = Figures(p->Pid());
  p->Write("w");
  f.filled = p->WaitFor([&](const auto& l) { return AllDeployed(l, count); }, 120s);
  if (!f.filled) return f;
  p->Pump(2s);  // the first round's threads gone
  f.idle = Figures(p->Pid());
  f.kept = SshChildren(p->Pid());
  f.pss = ravlin::bench::PssWithChildren(p->Pid());
  for (int r = 0; r < 3; ++r) {
    p->Write("s");
    const auto start = Clock::now();
    bool rose = false;
    while (Clock::now() - start < 30s) {
      const int threads = Figures(p->Pid()).threads;
      f.round_threads = std::max(f.round_threads, threads);
      rose = rose || threads > f.idle.threads;
      if (rose && threads <= f.idle.threads) break;
      p->Pump(1ms);
    }
    f.round_ms = std::max(f.round_ms, Ms(Clock::now() - start));
    p->Pump(100ms);
  }
  f.filled = AllDeployed(p->Lines(), count);
  auto stopped = Clock::now();
  p->Write("w");
  while (SshChildren(p->Pid()) > 0 && Clock::now() - stopped < 10s) p->Pump(1ms);
  f.off_ms = Ms(Clock::now() - stopped);
  p->Pump(200ms);
  f.off = Figures(p->Pid());
  p->Write("w");
  if (!p->WaitFor([&](const auto&) { return SshChildren(p->Pid()) == f.kept; }, 120s)) return f;
  p->Pump(2s);
  const auto last = ravlin::bench::SshChildPids(p->Pid());
  stopped = Clock::now();
  p->Write("q");
  f.ended = p->WaitExit(10s).has_value();
  // The exit, and every child of the last watch gone with it.
  auto alive = [&] {
    int n = 0;
    for (int pid : last) n += ::kill(pid, 0) == 0;
    return n;
  };
  while (alive() > 0 && Clock::now() - stopped < 10s) std::this_thread::sleep_for(1ms);
  f.quit_ms = Ms(Clock::now() - stopped);
  return f;
}

void PrintFleet(const FleetFigures& f) {
  // Against the watch turned off: what stays for the process (its watchers) is not a server's.
  const double per_server = f.kept > 0 ? static_cast<double>(f.idle.fds - f.off.fds) / f.kept : 0;
  fmt::print("  program: {} ssh children kept, rows {}\n", f.kept,
             f.filled ? "filled" : "NOT FILLED");
  fmt::print("  after a round: {} threads (target {}), {} descriptors ({} before the watch, {} "
             "after \"w\" off: {:.2f} per kept server, target {:.0f})\n",
             f.idle.threads, kThreadTarget, f.idle.fds, f.start.fds, f.off.fds, per_server,
             kFdTarget);
  fmt::print("  PSS of the program and its ssh children       {:8.1f} MiB (RSS of the program "
             "{:.1f} MiB)\n",
             static_cast<double>(f.pss) / (1 << 20), static_cast<double>(f.idle.rss) / (1 << 20));
  fmt::print("  during a round (\"s\"): at most {} threads, {:.0f} ms to their end\n",
             f.round_threads, f.round_ms);
  fmt::print("  \"w\" off to no ssh child left                 {:8.1f} ms (target {:.0f})\n",
             f.off_ms, kCloseTarget);
  fmt::print("  \"q\" to the exit and no ssh child left         {:8.1f} ms (target {:.0f}){}\n",
             f.quit_ms, kCloseTarget, f.ended ? "" : ", NOT ENDED");
}

bool FleetOk(const FleetFigures& f, int count) {
  return f.filled && f.kept == count && f.idle.threads <= kThreadTarget &&
         f.idle.fds - f.off.fds <= kFdTarget * f.kept && f.off_ms <= kCloseTarget &&
         f.quit_ms <= kCloseTarget && f.ended;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "bench_watch: set RAVLIN_TESTBED=DIR of a started test bed\n");
    return 2;
  }
  const int warm_rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int count = argc > 2 ? std::max(2, std::atoi(argv[2])) : 16;
  rlimit lim{};  // the floor's children and the pool's kept ones, as the program does
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  auto bed = ravlin::bench::ReadEnv(dir);
  if (bed.empty()) {
    std::fprintf(stderr, "bench_watch: no testbed.env in %s\n", dir);
    return 2;
  }
  const std::string path = bed["TESTBED_BIN"] + ":/usr/bin:/bin";
  setenv("PATH", path.c_str(), 1);
  ravlin::testsupport::TempDir config, home;
  setenv("DOCKER_CONFIG", config.Path().c_str(), 1);
  const auto servers = ravlin::bench::MakeContexts(bed, count);
  ravlin::testsupport::SilentServer silent;
  if (servers.size() != static_cast<std::size_t>(count) || silent.Port() == 0 ||
      ravlin::bench::Run({"docker", "context", "create", "bench-silent", "--docker",
                          "host=ssh://root@127.0.0.1:" + std::to_string(silent.Port())}) < 0) {
    std::fprintf(stderr, "bench_watch: docker context create failed\n");
    return 1;
  }
  std::vector<std::string> names, stacks;
  for (const auto& s : servers) {
    names.push_back(s.name);
    stacks.push_back(s.target == "tb-swarm1" ? "web" : "solo");
  }

  // The catalogue: the cache file, and a web endpoint nobody serves (no retry waits).
  fs::create_directories(home.Sub(".murn/catalogue"));
  std::ofstream(home.Sub(".murn/catalogue/recipes.json")) << R"({"rweb": {"name": "rweb"}})";
  dash::PollSettings settings;
  settings.server.docker_config_dir = config.Path();
  settings.server.search_path = path;
  settings.catalogue.search_path = path;
  settings.catalogue.recipe_catalogue_url = "http://127.0.0.1:9/recipes.json";
  settings.catalogue.murn_dir = home.Sub(".murn");
  settings.catalogue.catalogue_dir = home.Sub(".murn/catalogue");
  settings.catalogue.recipes_json = home.Sub(".murn/catalogue/recipes.json");
  settings.catalogue.http.sleep = nullptr;

  // Each server alone, cold: the slowest of them, median over kRepeats sweeps.
  std::vector<double> singles;
  for (int sweep = 0; sweep < (count == 16 ? kRepeats : 0); ++sweep) {
    double slowest = 0;
    for (const auto& name : names) {
      ravlin::server::ConnectionPool pool(settings.server);
      const auto start = Clock::now();
      auto used = pool.Use(name, {}, [](ravlin::server::EngineClient& c) -> ravlin::base::Status {
        auto stacks_read = ravlin::server::ReadServerStacks(c);
        if (!stacks_read) return ravlin::base::Fail(stacks_read.error());
        return {};
      });
      if (!used) {
        std::fprintf(stderr, "bench_watch: %s: %s\n", name.c_str(), used.error().Text().c_str());
        return 1;
      }
      slowest = std::max(slowest, Ms(Clock::now() - start));
    }
    singles.push_back(slowest);
  }
  const double single = singles.empty() ? 0 : Median(singles);

  // The same machine's own cost of doing it side by side: `ssh ... docker system dial-stdio`
  // (standard input at its end at once) for each server alone, the slowest, and for the 16
  // at once.
  std::vector<double> ssh_alone, ssh_together;
  for (int sweep = 0; sweep < (count == 16 ? kRepeats : 0); ++sweep) {
    double slowest = 0;
    for (const auto& s : servers) {
      slowest = std::max(slowest, ravlin::bench::Run(SshDial(s.port)));
    }
    ssh_alone.push_back(slowest);
    const auto start = Clock::now();
    std::vector<std::jthread> side_by_side;
    for (const auto& s : servers) {
      side_by_side.emplace_back([port = s.port] { ravlin::bench::Run(SshDial(port)); });
    }
    side_by_side.clear();
    ssh_together.push_back(Ms(Clock::now() - start));
  }

  // Cold (median of kRepeats watches, each with connections of its own), then warm rounds.
  std::vector<double> colds, warm;
  double made_per_warm = 0, ssh_per_warm = 0;
  std::size_t unkept = 0;
  std::size_t healthy_task_requests = 0;  // over the cold and warm rounds of a healthy fleet
  for (int w = 0; w < kRepeats; ++w) {
    dash::Model m = ModelFor(AppsFor(names, stacks), settings);
    auto start = Clock::now();
    if (!dash::RunRound(m, 30s) || Deployed(m) != count) {
      std::fprintf(stderr, "bench_watch: the cold round did not fill the rows\n");
      return 1;
    }
    colds.push_back(Ms(Clock::now() - start));
    if (w + 1 < kRepeats) continue;
    const auto made_before = m.connections->Made();
    auto seen = ravlin::bench::SshChildPids(getpid());
    int ssh_started = 0;
    for (int r = 0; r < warm_rounds; ++r) {
      start = Clock::now();
      if (!dash::RunRound(m, 30s) || !m.watch.failing.empty()) {
        std::fprintf(stderr, "bench_watch: a warm round failed\n");
        return 1;
      }
      warm.push_back(Ms(Clock::now() - start));
      for (int pid : ravlin::bench::SshChildPids(getpid())) ssh_started += seen.insert(pid).second;
    }
    made_per_warm = static_cast<double>(m.connections->Made() - made_before) / warm_rounds;
    ssh_per_warm = static_cast<double>(ssh_started) / warm_rounds;
    unkept = m.connections->Unkept();
    healthy_task_requests = m.watch.task_requests;
  }
  const double cold = Median(colds);
  WriteEnvFiles(home, names, stacks);
  const auto options = ProgramOptions(home, config, path, count);
  bool fleet_ok = true;
  {
    std::vector<std::string> ports, first16(names.begin(), names.begin() + std::min(count, 16));
    for (const auto& server : servers) ports.push_back(server.port);
    std::vector<double> colds16, floors;
    for (int w = 0; w < kRepeats; ++w) {
      dash::Model m = ModelFor(AppsFor(first16, stacks), settings);
      const auto start = Clock::now();
      if (!dash::RunRound(m, 30s)) return 1;
      colds16.push_back(Ms(Clock::now() - start));
      const auto floor = ravlin::bench::GetsAtOnce(ports, path);
      if (floor.failed > 0) {
        std::fprintf(stderr, "bench_watch: %d of the floor's GETs failed\n", floor.failed);
        return 1;
      }
      floors.push_back(floor.ms);
    }
    const FleetFigures f = WatchFleet(options, count);
    const double warm_ms = Median(warm), floor = Median(floors), cold16 = Median(colds16);
    fmt::print("watch over {} servers\n", count);
    fmt::print("  cold round, median of {}                       {:8.1f} ms\n", kRepeats, cold);
    fmt::print("  cold round over 16 of them                    {:8.1f} ms (ratio {:.2f}, target "
               "{:.0f})\n", cold16, cold / cold16, kFleetColdTarget);
    fmt::print("  warm round, median of {:3}                     {:8.1f} ms\n", warm.size(),
               warm_ms);
    fmt::print("  floor: {} GETs at once on open connections    {:8.1f} ms (ratio {:.2f}, target "
               "{:.0f})\n", count, floor, warm_ms / floor, kFloorTarget);
    fmt::print("  ssh started / clients made per warm round     {:8.1f} / {:.1f}, {} servers "
               "dialled each round\n", ssh_per_warm, made_per_warm, unkept);
    PrintFleet(f);
    fleet_ok = (count < 150 || (warm_ms <= kFloorTarget * floor && ssh_per_warm == 0)) &&
               cold <= kFleetColdTarget * cold16 && FleetOk(f, count);
    if (count != 16) return fleet_ok ? 0 : 1;
  }

  // The last of the 16 servers the bed's health daemon: its app's stack at full strength (no
  // task request: the daemon's short stacks are no app's), then one with a missing image (one
  // task request a round). Warm rounds, medians.
  if (ravlin::bench::Run({"docker", "context", "create", "bench-health", "--docker",
                          "host=ssh://root@127.0.0.1:" + bed["PORT_tb_health"]}) < 0) {
    std::fprintf(stderr, "bench_watch: docker context create bench-health failed\n");
    return 1;
  }
  auto warm_with = [&](const std::string& stack, std::vector<double>& rounds,
                       std::size_t& asked) -> bool {
    std::vector<std::string> with_health(names.begin(), names.end() - 1);
    std::vector<std::string> health_stacks(stacks.begin(), stacks.end() - 1);
    with_health.push_back("bench-health");
    health_stacks.push_back(stack);
    dash::Model m = ModelFor(AppsFor(with_health, health_stacks), settings);
    if (!dash::RunRound(m, 30s) || !m.watch.failing.empty()) return false;
    const std::size_t asked_before = m.watch.task_requests;
    for (int r = 0; r < warm_rounds; ++r) {
      const auto start = Clock::now();
      if (!dash::RunRound(m, 30s) || !m.watch.failing.empty()) return false;
      rounds.push_back(Ms(Clock::now() - start));
    }
    asked = m.watch.task_requests - asked_before;
    return true;
  };
  std::vector<double> warm_healthy, warm_unhealthy;
  std::size_t healthy_asked = 0, unhealthy_task_requests = 0;
  if (!warm_with("full", warm_healthy, healthy_asked) ||
      !warm_with("noimage", warm_unhealthy, unhealthy_task_requests)) {
    std::fprintf(stderr, "bench_watch: a round with the health daemon failed\n");
    return 1;
  }
  healthy_task_requests += healthy_asked;

  // One silent server among the 16: the other rows.
  double silent_ms = 0;
  {
    std::vector<std::string> with_silent(names.begin(), names.end() - 1);
    std::vector<std::string> silent_stacks(stacks.begin(), stacks.end() - 1);
    with_silent.push_back("bench-silent");
    silent_stacks.push_back("web");
    dash::Model m = ModelFor(AppsFor(with_silent, silent_stacks), settings);
    const auto start = Clock::now();
    if (!dash::RunRound(m, 30s, [](const dash::Model& at) { return Deployed(at) == 15; })) {
      std::fprintf(stderr, "bench_watch: the healthy rows were not filled\n");
      return 1;
    }
    silent_ms = Ms(Clock::now() - start);
  }

  // The program: CPU between rounds, and what it holds over 100 rounds.
  auto p = ravlin::e2e::PtyProcess::Start(RAVLIN_BINARY, options);
  if (!p->WaitForText("1/1", 10s)) return 1;
  p->Write("w");
  if (!p->WaitFor([](const auto& l) { return AllDeployed(l, 16); }, 30s)) {
    std::fprintf(stderr, "bench_watch: the program did not fill the rows:\n%s\n",
                 p->Text().c_str());
    return 1;
  }
  p->Pump(2s);  // the first round's threads gone
  const ProcessFigures before = Figures(p->Pid());
  p->Pump(60s);
  const ProcessFigures after_minute = Figures(p->Pid());
  const double cpu = (after_minute.cpu_s - before.cpu_s) / 60.0 * 100.0;

  // Rounds one after the other ("s" while watching): each one's 16 command threads come
  // and go.
  const int idle_threads = after_minute.threads;
  ProcessFigures at10, at100;
  for (int r = 1; r <= 100; ++r) {
    p->Write("s");
    bool rose = false;
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      const int threads = Figures(p->Pid()).threads;
      rose = rose || threads > idle_threads;
      if (rose && threads <= idle_threads) break;
      p->Pump(1ms);
    }
    p->Pump(20ms);
    if (r == 10) at10 = Figures(p->Pid());
    if (r == 100) at100 = Figures(p->Pid());
  }
  const bool filled = AllDeployed(p->Lines(), 16);

  // "w" off to the last ssh child gone; on again, and "q" to the process's end.
  auto stopped = Clock::now();
  p->Write("w");
  while (SshChildren(p->Pid()) > 0 && Clock::now() - stopped < 10s) p->Pump(1ms);
  const double off_ms = Ms(Clock::now() - stopped);
  p->Write("w");
  if (!p->WaitFor([&](const auto&) { return SshChildren(p->Pid()) == 16; }, 30s)) {
    std::fprintf(stderr, "bench_watch: the watch did not start again\n");
    return 1;
  }
  stopped = Clock::now();
  p->Write("q");
  const bool ended = p->WaitExit(10s).has_value();
  const double quit_ms = Ms(Clock::now() - stopped);

  const double warm_ms = Median(warm);
  const bool ok_warm = warm_ms <= kWarmTarget * cold;
  const double unhealthy_ms = Median(warm_unhealthy);
  const double healthy_ms = Median(warm_healthy);
  const bool ok_health = unhealthy_ms <= kUnhealthyTarget * healthy_ms &&
                         healthy_task_requests == 0 &&
                         unhealthy_task_requests == static_cast<std::size_t>(warm_rounds);
  const bool ok_cold = cold <= kColdTarget * single;
  const bool ok_silent = silent_ms <= kSilentTarget;
  const bool ok_cpu = cpu < kCpuTarget;
  const bool ok_close = off_ms <= kCloseTarget && quit_ms <= kCloseTarget && ended;
  const bool ok_flat = at100.threads == at10.threads && at100.fds == at10.fds &&
                       at100.rss - at10.rss <= kRssSlack && filled;
  fmt::print("watch over {} servers\n", names.size());
  fmt::print("  cold round to the last row filled, median     {:8.1f} ms\n", cold);
  fmt::print("  slowest single server, cold, median           {:8.1f} ms\n", single);
  fmt::print("  ratio cold / single (target {:.1f})              {:8.2f}\n", kColdTarget,
             cold / single);
  fmt::print(
      "  the machine's own: 16 `ssh ... dial-stdio` side by side / the slowest alone "
      "{:.1f} / {:.1f} ms = {:.2f}\n",
      Median(ssh_together), Median(ssh_alone), Median(ssh_together) / Median(ssh_alone));
  fmt::print("  warm round, median of {:3}                     {:8.1f} ms\n", warm.size(), warm_ms);
  fmt::print("  clients made per warm round                   {:8.1f}\n", made_per_warm);
  fmt::print("  ratio warm / cold (target {:.1f})                {:8.2f}\n", kWarmTarget,
             warm_ms / cold);
  fmt::print("  task requests of healthy fleets, all rounds   {:8}\n", healthy_task_requests);
  fmt::print("  the health daemon's full stack: warm, median  {:8.1f} ms\n", healthy_ms);
  fmt::print("  its missing image instead: warm, median       {:8.1f} ms, {} task requests in {}\n",
             unhealthy_ms, unhealthy_task_requests, warm_unhealthy.size());
  fmt::print("  ratio unhealthy / healthy warm (target {:.1f})   {:8.2f}\n", kUnhealthyTarget,
             unhealthy_ms / healthy_ms);
  fmt::print("  one silent server: the other rows filled      {:8.1f} ms (target {:.0f})\n",
             silent_ms, kSilentTarget);
  fmt::print("  CPU over 60 s of watching every 10 s          {:8.2f} % (target < {:.0f})\n", cpu,
             kCpuTarget);
  fmt::print("  after round 10: RSS {:.1f} MiB, {} threads, {} descriptors\n",
             static_cast<double>(at10.rss) / (1 << 20), at10.threads, at10.fds);
  fmt::print("  after round 100: RSS {:.1f} MiB, {} threads, {} descriptors\n",
             static_cast<double>(at100.rss) / (1 << 20), at100.threads, at100.fds);
  fmt::print("  \"w\" off to no ssh child left                 {:8.1f} ms (target {:.0f})\n",
             off_ms, kCloseTarget);
  fmt::print("  \"q\" with 16 kept connections to the exit       {:8.1f} ms (target {:.0f})\n",
             quit_ms, kCloseTarget);
  return ok_warm && ok_cold && ok_silent && ok_cpu && ok_flat && ok_close && ok_health && fleet_ok
             ? 0
             : 1;
}
