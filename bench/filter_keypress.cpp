// Key press to finished View while typing a filter over 10,000 apps: Update plus
// View per key, median and 99th percentile (target: p99 under 1 ms), and the
// process's peak memory (target: under 30 MB). Exits 1 when a target is missed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "config/app.h"
#include "dashboard/app_table.h"
#include "dashboard/counts.h"
#include "dashboard/dashboard.h"
#include "tui/tea.h"

namespace {

using ravlin::config::App;
using Clock = std::chrono::steady_clock;

constexpr int kApps = 10'000;
constexpr double kP99TargetMs = 1.0;
constexpr double kPeakTargetMB = 30.0;
constexpr int kServers = 100;
constexpr const char* kRecipes[] = {"wordpress", "nextcloud", "matrix-synapse", "gitea",
                                    "discourse", "mediawiki", "keycloak",       "plausible",
                                    "peertube",  "mastodon",  "jitsi",          "hedgedoc",
                                    "outline",   "rallly",    "authentik",      "uptime-kuma"};

std::vector<App> MakeApps() {
  std::vector<App> apps;
  apps.reserve(kApps);
  constexpr int kRecipeCount = sizeof(kRecipes) / sizeof(kRecipes[0]);
  for (int i = 0; i < kApps; ++i) {
    App app;
    app.Recipe = kRecipes[(i * 7) % kRecipeCount];
    app.Server = fmt::format("srv{:03d}.hosting.example.net", i % kServers);
    app.Domain = fmt::format("{}-{}.customer{}.example.org", app.Recipe, i, i % 997);
    app.Name = app.Domain;
    app.Path = fmt::format("/home/operator/.murn/servers/{}/{}.env", app.Server, app.Name);
    app.Env = ravlin::config::EnvMap{
        {"RECIPE", app.Recipe},
        {"DOMAIN", app.Domain},
        {"LETS_ENCRYPT_ENV", "production"},
        {"SECRET_DB_PASSWORD_VERSION", "v1"},
        {"COMPOSE_FILE", "compose.yml:compose.smtp.yml"},
    };
    apps.push_back(std::move(app));
  }
  ravlin::config::SortByName(apps);
  return apps;
}

ravlin::tui::KeyMsg Runes(std::string text) {
  ravlin::tui::KeyMsg k;
  k.runes = std::move(text);
  return k;
}

ravlin::tui::KeyMsg Special(ravlin::tui::KeyType type) {
  ravlin::tui::KeyMsg k;
  k.type = type;
  return k;
}

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  namespace dashboard = ravlin::dashboard;
  const long baseline = PeakKiB();
  auto t0 = Clock::now();
  std::vector<App> apps = MakeApps();
  auto counts = ravlin::dashboard::getNumServersAndRecipes(apps);
  const long with_apps = PeakKiB();
  auto t1 = Clock::now();
  dashboard::model m = dashboard::NewModel(std::move(apps), kApps, counts.servers, counts.recipes);
  // As Init does: the table is built on a copy of the model, then the groups
  // the counts line needs.
  dashboard::model copy = m;
  m.table = dashboard::BuildAppTable(copy.apps, 160, 50);
  copy.groups->Get();
  std::string first = dashboard::View(m);
  auto t2 = Clock::now();

  // Typed filters, each char by char and then erased with backspace: narrow ones,
  // ones that match every row on their first letters, one that matches nothing.
  const std::vector<std::string> filters = {
      "wordpress-12", "srv042", "customer9", "example.org", "ZZZ-nothing", "nextcloud-9999", "e"};
  std::vector<double> samples;
  size_t view_bytes = 0;
  auto press = [&](ravlin::tui::KeyMsg key) {
    auto start = Clock::now();
    auto [next, cmd] = dashboard::Update(std::move(m), std::move(key));
    m = std::move(next);
    std::string view = dashboard::View(m);
    samples.push_back(Ms(Clock::now() - start));
    view_bytes += view.size();
  };

  for (int round = 0; round < 20; ++round) {
    press(Runes("/"));
    for (const auto& f : filters) {
      for (char c : f) press(Runes(std::string(1, c)));
      for (size_t i = 0; i < f.size(); ++i) press(Special(ravlin::tui::KeyType::kBackspace));
    }
    press(Special(ravlin::tui::KeyType::kEsc));
  }

  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) {
    return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))];
  };
  double median = at(0.5), p99 = at(0.99);
  long peak = PeakKiB();

  fmt::print("apps: {} over {} servers, {} recipes\n", kApps, counts.servers, counts.recipes);
  fmt::print("start-up (model, table, first view; apps made in {:.1f} ms): {:.1f} ms, {} bytes\n",
             Ms(t1 - t0), Ms(t2 - t1), first.size());
  const double peak_mb = static_cast<double>(peak) / 1024.0;
  const bool ok = p99 < kP99TargetMs && peak_mb < kPeakTargetMB;
  fmt::print("key presses: {}\n", samples.size());
  fmt::print(
      "Update+View per key: median {:.3f} ms, p99 {:.3f} ms (target < {} ms, ratio {:.2f}), "
      "max {:.3f} ms\n",
      median, p99, kP99TargetMs, p99 / kP99TargetMs, sorted.back());
  fmt::print("view text per key: {} bytes on average\n", view_bytes / samples.size());
  fmt::print(
      "peak memory (VmHWM): {:.1f} MB (target < {} MB, ratio {:.2f}); {:.1f} MB before "
      "the apps are made, {:.1f} MB with the apps loaded\n",
      peak_mb, kPeakTargetMB, peak_mb / kPeakTargetMB, baseline / 1024.0, with_apps / 1024.0);
  fmt::print("{}\n", ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
