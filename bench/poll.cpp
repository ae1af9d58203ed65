// A status poll over 16 servers of the test bed (contexts of its own, in a
// temporary Docker configuration, that point at the bed's swarm servers in
// turn), beside what ssh and the docker CLI take for the same servers in the
// same run:
//   poll      GetAppStatuses with one app per server
//   cli       `docker --context S service ls` once per server, one after the other
//   ssh       one `ssh ... true` per server (the connection set-ups)
//   list      the slowest service list over a connection already open (ravlin's client)
// Target: poll within 1.1 × cli (connections are made in sequence by design).
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_poll [rounds] [servers]
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "server/app_statuses.h"
#include "server/client.h"
#include "server/stack.h"
#include "support/temp_dir.h"
#include "testbed_timing.h"

namespace {

using ravlin::bench::Clock;
using ravlin::bench::Median;
using ravlin::bench::Ms;
using ravlin::bench::ReadEnv;
using ravlin::bench::Run;

constexpr double kTarget = 1.1;

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "bench_poll: set RAVLIN_TESTBED=DIR of a started test bed\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  auto bed = ReadEnv(dir);
  if (bed.empty()) {
    std::fprintf(stderr, "bench_poll: no testbed.env in %s\n", dir);
    return 2;
  }
  setenv("PATH", (bed["TESTBED_BIN"] + ":" + std::getenv("PATH")).c_str(), 1);

  // The contexts, made the real way; the docker CLI below reads them too.
  ravlin::testsupport::TempDir config;
  setenv("DOCKER_CONFIG", config.Path().c_str(), 1);
  const auto servers = ravlin::bench::MakeContexts(bed, count);
  if (servers.empty()) {
    std::fprintf(stderr, "bench_poll: docker context create failed\n");
    return 1;
  }

  ravlin::server::Settings settings;
  settings.docker_config_dir = config.Path();
  settings.search_path = std::getenv("PATH");
  ravlin::server::Settings bed_settings = settings;
  bed_settings.docker_config_dir = bed["DOCKER_CONFIG"];
  std::vector<std::string> names;
  for (const auto& s : servers) names.push_back(s.name);

  std::vector<double> poll, cli_sum, ssh_sum, list_max;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto statuses = ravlin::server::GetAppStatuses(names, settings);
    poll.push_back(Ms(Clock::now() - start));
    if (!statuses) {
      std::fprintf(stderr, "bench_poll: %s\n", statuses.error().Text().c_str());
      return 1;
    }

    double cli = 0, ssh = 0, list_slowest = 0;
    for (size_t i = 0; i < servers.size(); ++i) {
      double c = Run({"docker", "--context", servers[i].name, "service", "ls"});
      double t = Run({"ssh", "-p", servers[i].port, "root@127.0.0.1", "true"});
      if (c < 0 || t < 0) {
        std::fprintf(stderr, "bench_poll: docker or ssh to %s failed\n", servers[i].name.c_str());
        return 1;
      }
      cli += c;
      ssh += t;
    }
    for (size_t i = 0; i < std::min<size_t>(servers.size(), 2); ++i) {  // one of each target
      auto cl = ravlin::server::New(servers[i].target, bed_settings);
      if (!cl) {
        std::fprintf(stderr, "bench_poll: %s\n", cl.error().Text().c_str());
        return 1;
      }
      auto list_start = Clock::now();
      if (!(*cl)->ServiceList(ravlin::server::GetAllStacksFilter())) return 1;
      list_slowest = std::max(list_slowest, Ms(Clock::now() - list_start));
    }
    cli_sum.push_back(cli);
    ssh_sum.push_back(ssh);
    list_max.push_back(list_slowest);
  }

  const double ratio = Median(poll) / Median(cli_sum);
  fmt::print("status poll over {} servers, median of {} rounds\n", servers.size(), rounds);
  fmt::print("  GetAppStatuses                                {:8.1f} ms\n", Median(poll));
  fmt::print("  sum of `docker --context S service ls`        {:8.1f} ms\n", Median(cli_sum));
  fmt::print("  sum of `ssh ... true`                         {:8.1f} ms\n", Median(ssh_sum));
  fmt::print("  slowest service list (open connection)        {:8.1f} ms\n", Median(list_max));
  fmt::print("  ratio poll / docker CLI (target {:.1f})          {:8.2f}\n", kTarget, ratio);
  return ratio <= kTarget ? 0 : 1;
}
