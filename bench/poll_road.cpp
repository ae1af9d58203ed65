// The whole road of a status poll in the built program, against the test bed's swarm servers:
// "s" pressed in a pseudo-terminal until the table shows the result, beside the poll's own
// parts measured in the same run:
//   ssh       one `ssh ... true` per server, one after the other
//   cli       `docker -H ssh://... service ls` once per server
//   statuses  GetAppStatuses over the same apps
//   catalogue ReadRecipeCatalogue with the built-in endpoint (unreachable here: retries, then
//             the cache file)
//   cache     readRecipeCatalogueFS alone (the cache file read and decoded)
// The configuration is the demo's (examples/demo-servers) in a temporary home.
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_poll_road [rounds]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/recipe.h"
#include "catalogue/settings.h"
#include "config/app.h"
#include "config/env.h"
#include "pty_harness.h"
#include "server/app_statuses.h"
#include "support/temp_dir.h"
#include "testbed_timing.h"

namespace {

namespace fs = std::filesystem;
using ravlin::bench::Clock;
using namespace std::chrono_literals;

using ravlin::bench::Median;
using ravlin::bench::Ms;
using ravlin::bench::ReadEnv;
using ravlin::bench::Run;

bool Polling(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    if (l.rfind("ravlin v0.1.0", 0) == 0) return l.find("querying app status...") != l.npos;
  }
  return false;
}

bool Filled(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    if (l.find("┃deployed") != l.npos) return !Polling(lines);
  }
  return false;
}

// "s" to the filled table in a fresh dashboard; negative when it does not get there.
double Road(const std::map<std::string, std::string>& env) {
  ravlin::e2e::PtyOptions o;
  o.rows = 40;
  o.cols = 140;
  o.env = env;
  auto p = ravlin::e2e::PtyProcess::Start(RAVLIN_BINARY, o);
  if (!p->WaitForText("1/1", 10s)) return -1;
  p->Settle();
  auto start = Clock::now();
  p->Write("s");
  if (!p->WaitFor(Filled, 60s)) return -1;
  double ms = Ms(Clock::now() - start);
  p->Write("q");
  p->WaitExit(5s);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "bench_poll_road: set RAVLIN_TESTBED=DIR of a started test bed\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  auto bed = ReadEnv(dir);
  if (bed.empty()) {
    std::fprintf(stderr, "bench_poll_road: no testbed.env in %s\n", dir);
    return 2;
  }

  // The demo's tree and cache in a home of our own; set before the paths are first read.
  ravlin::testsupport::TempDir home;
  const fs::path demo = fs::path(RAVLIN_SOURCE_DIR) / "examples" / "demo-servers";
  fs::create_directories(home.Sub(".murn/catalogue"));
  fs::copy(demo / "servers", home.Sub(".murn/servers"), fs::copy_options::recursive);
  fs::copy_file(demo / "recipes.json", home.Sub(".murn/catalogue/recipes.json"));
  const std::string path = bed["TESTBED_BIN"] + ":/usr/bin:/bin";
  setenv("PATH", path.c_str(), 1);
  const std::map<std::string, std::string> env = {{"HOME", home.Path()},
                                                  {"TERM", "xterm-256color"},
                                                  {"LANG", "C.UTF-8"},
                                                  {"PATH", path},
                                                  {"DOCKER_CONFIG", bed["DOCKER_CONFIG"]}};

  const auto paths = ravlin::config::PathsFor(home.Path());
  auto files = ravlin::config::LoadAppFiles(paths.SERVERS_DIR, {""});
  auto apps =
      files
          ? ravlin::config::GetApps(*files, "")
          : ravlin::base::Result<std::vector<ravlin::config::App>>(std::unexpected(files.error()));
  if (!apps) {
    std::fprintf(stderr, "bench_poll_road: %s\n", apps.error().Text().c_str());
    return 1;
  }
  std::set<std::string> servers;
  for (const auto& app : *apps) servers.insert(app.Server);
  auto port = [&](std::string server) {
    std::replace(server.begin(), server.end(), '-', '_');
    return bed["PORT_" + server];
  };
  ravlin::server::Settings server_settings;
  server_settings.docker_config_dir = bed["DOCKER_CONFIG"];
  ravlin::catalogue::Settings settings;
  settings.MURN_DIR = paths.MURN_DIR;
  settings.CATALOGUE_DIR = paths.CATALOGUE_DIR;
  settings.RECIPES_JSON = paths.RECIPES_JSON;

  std::vector<double> road, ssh, cli, statuses, catalogue, cache;
  for (int r = 0; r < rounds; ++r) {
    double t = Road(env);
    if (t < 0) {
      std::fprintf(stderr, "bench_poll_road: the table was not filled\n");
      return 1;
    }
    road.push_back(t);

    double sshSum = 0, cliSum = 0;
    for (const auto& s : servers) {
      double a = Run({"ssh", "-p", port(s), "root@127.0.0.1", "true"});
      double b = Run({"docker", "-H", "ssh://root@127.0.0.1:" + port(s), "service", "ls"});
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "bench_poll_road: ssh or docker to %s failed\n", s.c_str());
        return 1;
      }
      sshSum += a;
      cliSum += b;
    }
    ssh.push_back(sshSum);
    cli.push_back(cliSum);

    auto start = Clock::now();
    auto got = ravlin::server::GetAppStatuses(*apps, server_settings);
    statuses.push_back(Ms(Clock::now() - start));
    if (!got) {
      std::fprintf(stderr, "bench_poll_road: %s\n", got.error().Text().c_str());
      return 1;
    }

    start = Clock::now();
    auto read = ravlin::catalogue::ReadRecipeCatalogue(settings);  // logs the two offline lines
    catalogue.push_back(Ms(Clock::now() - start));
    if (!read) {
      std::fprintf(stderr, "bench_poll_road: %s\n", read.error().Text().c_str());
      return 1;
    }

    ravlin::catalogue::RecipeCatalogue fromCache;
    start = Clock::now();
    auto st = ravlin::catalogue::readRecipeCatalogueFS(settings, fromCache);
    cache.push_back(Ms(Clock::now() - start));
    if (!st) {
      std::fprintf(stderr, "bench_poll_road: %s\n", st.error().Text().c_str());
      return 1;
    }
  }

  const double roadMs = Median(road), statusesMs = Median(statuses);
  const double catalogueMs = Median(catalogue), cacheMs = Median(cache);
  const double withoutWeb = roadMs - catalogueMs + cacheMs;
  fmt::print("status poll road over {} servers, {} apps, median of {} round(s)\n", servers.size(),
             apps->size(), rounds);
  fmt::print("  \"s\" to the filled table (ravlin in a pty)     {:9.1f} ms\n", roadMs);
  fmt::print("  sum of `ssh ... true`                         {:9.1f} ms\n", Median(ssh));
  fmt::print("  sum of `docker -H ssh://... service ls`       {:9.1f} ms\n", Median(cli));
  fmt::print("  GetAppStatuses                                {:9.1f} ms\n", statusesMs);
  fmt::print("  ReadRecipeCatalogue (offline: retries, cache) {:9.1f} ms\n", catalogueMs);
  fmt::print("  cache file read alone                         {:9.1f} ms\n", cacheMs);
  fmt::print("  parts: GetAppStatuses + ReadRecipeCatalogue   {:9.1f} ms\n",
             statusesMs + catalogueMs);
  fmt::print("  ratio road / parts                            {:9.3f}\n",
             roadMs / (statusesMs + catalogueMs));
  fmt::print("without the catalogue's web wait\n");
  fmt::print("  road less the offline read, plus a cache read {:9.1f} ms\n", withoutWeb);
  fmt::print("  GetAppStatuses + cache read                   {:9.1f} ms\n", statusesMs + cacheMs);
  fmt::print("  ratio GetAppStatuses / ssh set-ups            {:9.2f}\n", statusesMs / Median(ssh));
  fmt::print("  ratio GetAppStatuses / docker CLI             {:9.2f}\n", statusesMs / Median(cli));
  return 0;
}
