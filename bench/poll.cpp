// A status poll of every swarm server of the test bed, beside what ssh and the docker CLI take
// for the same servers in the same run:
//   poll      GetAppStatuses with one app per server
//   ssh       one `ssh ... true` per server, one after the other (the connection set-ups)
//   dial      one `ssh ... docker system dial-stdio` per server answering one /_ping: the
//             set-up of an Engine connection, with the remote docker's own start
//   list      one service list per server over a connection already open (ravlin's client)
//   cli       `docker -H ssh://... service ls` once per server
// Target: poll <= sum(ssh) + max(list).
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_poll [rounds]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "server/app_statuses.h"
#include "server/client.h"
#include "server/stack.h"
#include "testbed_timing.h"

namespace {

using ravlin::bench::Clock;
using ravlin::bench::Median;
using ravlin::bench::Ms;
using ravlin::bench::ReadEnv;
using ravlin::bench::Run;

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "bench_poll: set RAVLIN_TESTBED=DIR of a started test bed\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto bed = ReadEnv(dir);
  if (bed.empty()) {
    std::fprintf(stderr, "bench_poll: no testbed.env in %s\n", dir);
    return 2;
  }
  setenv("PATH", (bed["TESTBED_BIN"] + ":" + std::getenv("PATH")).c_str(), 1);

  std::vector<std::string> servers;
  std::stringstream list(bed["SWARM_SERVERS"]);
  for (std::string s; std::getline(list, s, ',');) servers.push_back(s);
  auto port = [&](std::string server) {
    std::replace(server.begin(), server.end(), '-', '_');
    return bed["PORT_" + server];
  };

  ravlin::server::Settings settings;
  settings.docker_config_dir = bed["DOCKER_CONFIG"];
  std::vector<ravlin::config::App> apps;
  for (const auto& s : servers) {
    ravlin::config::App app;
    app.Name = s + "_app";
    app.Server = s;
    apps.push_back(app);
  }

  // One ping that the Engine answers and then closes the connection, ending dial-stdio.
  const std::string pingPath = std::string(dir) + "/bench-ping.http";
  std::ofstream(pingPath) << "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";

  std::vector<double> poll, sshSum, dialSum, listMax, cliSum;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto statuses = ravlin::server::GetAppStatuses(apps, settings);
    poll.push_back(Ms(Clock::now() - start));
    if (!statuses) {
      std::fprintf(stderr, "bench_poll: %s\n", statuses.error().Text().c_str());
      return 1;
    }

    double ssh = 0, dial = 0, listSlowest = 0, cli = 0;
    for (const auto& s : servers) {
      double t = Run({"ssh", "-p", port(s), "root@127.0.0.1", "true"});
      double d = Run({"ssh", "-p", port(s), "root@127.0.0.1", "docker", "system", "dial-stdio"},
                     pingPath.c_str());
      double c = Run({"docker", "-H", "ssh://root@127.0.0.1:" + port(s), "service", "ls"});
      if (t < 0 || d < 0 || c < 0) {
        std::fprintf(stderr, "bench_poll: ssh or docker to %s failed\n", s.c_str());
        return 1;
      }
      ssh += t;
      dial += d;
      cli += c;
      auto cl = ravlin::server::New(s, settings);
      if (!cl) {
        std::fprintf(stderr, "bench_poll: %s\n", cl.error().Text().c_str());
        return 1;
      }
      auto listStart = Clock::now();
      if (!(*cl)->ServiceList(ravlin::server::getAllStacksFilter())) return 1;
      listSlowest = std::max(listSlowest, Ms(Clock::now() - listStart));
    }
    sshSum.push_back(ssh);
    dialSum.push_back(dial);
    listMax.push_back(listSlowest);
    cliSum.push_back(cli);
  }

  std::remove(pingPath.c_str());
  const double target = Median(sshSum) + Median(listMax);
  const double dialTarget = Median(dialSum) + Median(listMax);
  fmt::print("status poll over {} servers, median of {} rounds\n", servers.size(), rounds);
  fmt::print("  GetAppStatuses                                {:8.1f} ms\n", Median(poll));
  fmt::print("  sum of `ssh ... true`                         {:8.1f} ms\n", Median(sshSum));
  fmt::print("  sum of `ssh ... docker system dial-stdio`     {:8.1f} ms\n", Median(dialSum));
  fmt::print("  slowest service list (open connection)        {:8.1f} ms\n", Median(listMax));
  fmt::print("  sum of `docker -H ssh://... service ls`       {:8.1f} ms\n", Median(cliSum));
  fmt::print("  target: ssh set-ups + slowest list            {:8.1f} ms\n", target);
  fmt::print("  ratio poll / target                           {:8.2f}\n", Median(poll) / target);
  fmt::print("  ratio poll / (dial-stdio set-ups + slowest)   {:8.2f}\n",
             Median(poll) / dialTarget);
  fmt::print("  ratio poll / docker CLI                       {:8.2f}\n",
             Median(poll) / Median(cliSum));
  return 0;
}
