// The whole road of a status poll in the built program over 16 servers of the test bed
// (contexts of its own that point at the bed's swarm servers in turn, each with the demo's
// apps of that swarm): "s" pressed in a pseudo-terminal until the table shows the result.
// The catalogue comes over HTTPS from the demo's own catalogue service behind its CONNECT
// proxy, as in scripts/demo. Beside it, in the same run:
//   cli       `docker --context S service ls` once per server, one after the other
//   ssh       one `ssh ... true` per server
//   statuses  GetAppStatuses over the same apps
// Target: the road within 1.1 × cli (connections are made in sequence by design).
// Usage: RAVLIN_TESTBED=/tmp/ravlin-tb build/bench/bench_poll_road [rounds] [servers]
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app.h"
#include "config/env.h"
#include "pty_harness.h"
#include "server/app_statuses.h"
#include "support/temp_dir.h"
#include "testbed_timing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ravlin::bench::Clock;
using namespace std::chrono_literals;

using ravlin::bench::Median;
using ravlin::bench::Ms;
using ravlin::bench::ReadEnv;
using ravlin::bench::Run;

constexpr double kTarget = 1.1;

bool Polling(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    if (l.rfind("ravlin v0.1.0", 0) == 0) return l.find("querying app status...") != l.npos;
  }
  return false;
}

// A result has arrived: the blog's deployed version is on screen. ("deployed" need not
// be: a stack of one name on several servers keeps only the first entry's status.)
bool Filled(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    if (l.find("┃1.2.0+5.4") != l.npos) return !Polling(lines);
  }
  return false;
}

// "s" to the filled table in a fresh dashboard; negative when it does not get there.
double Road(const std::map<std::string, std::string>& env) {
  ravlin::e2e::PtyOptions o;
  o.rows = 80;
  o.cols = 160;
  o.env = env;
  auto p = ravlin::e2e::PtyProcess::Start(RAVLIN_BINARY, o);
  if (!p->WaitForText("1/1", 10s)) return -1;
  p->Settle();
  auto start = Clock::now();
  p->Write("s");
  if (!p->WaitFor(Filled, 60s)) {
    std::fprintf(stderr, "bench_poll_road: the screen:\n%s\n", p->Text().c_str());
    return -1;
  }
  double ms = Ms(Clock::now() - start);
  p->Write("q");
  p->WaitExit(5s);
  return ms;
}

// The demo's catalogue service, stopped when this goes.
struct CatalogueService {
  pid_t pid = -1;
  std::string proxy, ca;
  ~CatalogueService() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool Start(const std::string& out) {
    std::string catalogue = std::string(RAVLIN_SOURCE_DIR) + "/examples/demo-servers/recipes.json";
    std::vector<std::string> argv = {RAVLIN_DEMO_CATALOGUE, "--catalogue", catalogue, "--out", out};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(out + "/proxy");
      if (std::getline(in, proxy) && !proxy.empty()) {
        ca = out + "/ca.pem";
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("RAVLIN_TESTBED");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "bench_poll_road: set RAVLIN_TESTBED=DIR of a started test bed\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  auto bed = ReadEnv(dir);
  if (bed.empty()) {
    std::fprintf(stderr, "bench_poll_road: no testbed.env in %s\n", dir);
    return 2;
  }
  const std::string path = bed["TESTBED_BIN"] + ":/usr/bin:/bin";
  setenv("PATH", path.c_str(), 1);
  // Contexts made the real way, and the demo's apps of each swarm server under each.
  ravlin::testsupport::TempDir home, config, service_out;
  setenv("DOCKER_CONFIG", config.Path().c_str(), 1);
  const fs::path demo = fs::path(RAVLIN_SOURCE_DIR) / "examples" / "demo-servers" / "servers";
  fs::create_directories(home.Sub(".murn/catalogue"));
  const auto servers = ravlin::bench::MakeContexts(bed, count);
  if (servers.empty()) {
    std::fprintf(stderr, "bench_poll_road: docker context create failed\n");
    return 1;
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    fs::create_directories(home.Sub(".murn/servers/" + servers[i].name));
    for (const auto& f : fs::directory_iterator(demo / servers[i].target)) {
      std::string app = f.path().stem().string() + "-" + std::to_string(i) + ".env";
      fs::copy_file(f.path(), home.Sub(".murn/servers/" + servers[i].name + "/" + app));
    }
  }
  CatalogueService service;
  if (!service.Start(service_out.Path())) {
    std::fprintf(stderr, "bench_poll_road: the demo catalogue service did not start\n");
    return 1;
  }
  const std::map<std::string, std::string> env = {{"HOME", home.Path()},
                                                  {"TERM", "xterm-256color"},
                                                  {"LANG", "C.UTF-8"},
                                                  {"PATH", path},
                                                  {"DOCKER_CONFIG", config.Path()},
                                                  {"HTTPS_PROXY", service.proxy},
                                                  {"SSL_CERT_FILE", service.ca}};

  const auto paths = ravlin::config::PathsFor(home.Path());
  auto files = ravlin::config::LoadAppFiles(paths.servers_dir, {""});
  auto apps = files ? ravlin::config::GetApps(*files, "")
                    : ravlin::base::Result<ravlin::config::AppList>(std::unexpected(files.error()));
  if (!apps) {
    std::fprintf(stderr, "bench_poll_road: %s\n", apps.error().Text().c_str());
    return 1;
  }
  ravlin::server::Settings server_settings;
  server_settings.docker_config_dir = config.Path();
  server_settings.search_path = path;
  std::vector<std::string> app_servers;
  for (const auto& app : *apps) app_servers.emplace_back(app.server);

  std::vector<double> road, ssh, cli, statuses;
  for (int r = 0; r < rounds; ++r) {
    double t = Road(env);
    if (t < 0) {
      std::fprintf(stderr, "bench_poll_road: the table was not filled\n");
      return 1;
    }
    road.push_back(t);

    double ssh_sum = 0, cli_sum = 0;
    for (size_t i = 0; i < servers.size(); ++i) {
      double b = Run({"docker", "--context", servers[i].name, "service", "ls"});
      double a = Run({"ssh", "-p", servers[i].port, "root@127.0.0.1", "true"});
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "bench_poll_road: ssh or docker to %s failed\n",
                     servers[i].name.c_str());
        return 1;
      }
      ssh_sum += a;
      cli_sum += b;
    }
    ssh.push_back(ssh_sum);
    cli.push_back(cli_sum);

    auto start = Clock::now();
    auto got = ravlin::server::GetAppStatuses(app_servers, server_settings);
    statuses.push_back(Ms(Clock::now() - start));
    if (!got) {
      std::fprintf(stderr, "bench_poll_road: %s\n", got.error().Text().c_str());
      return 1;
    }
  }

  const double ratio = Median(road) / Median(cli);
  fmt::print("status poll road over {} servers, {} apps, median of {} round(s)\n", servers.size(),
             apps->size(), rounds);
  fmt::print("  \"s\" to the filled table (ravlin in a pty)     {:9.1f} ms\n", Median(road));
  fmt::print("  sum of `docker --context S service ls`        {:9.1f} ms\n", Median(cli));
  fmt::print("  sum of `ssh ... true`                         {:9.1f} ms\n", Median(ssh));
  fmt::print("  GetAppStatuses                                {:9.1f} ms\n", Median(statuses));
  fmt::print("  ratio road / docker CLI (target {:.1f})          {:9.2f}\n", kTarget, ratio);
  return ratio <= kTarget ? 0 : 1;
}
