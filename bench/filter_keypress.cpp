// Key press to finished View while typing a filter over 10,000 apps: Update plus
// View per key, median and 99th percentile (target: p99 under 1 ms), in the
// configured order and again with the rows sorted ("o", "O"), and the process's
// peak memory so far (target: under 30 MB). After that, beside the targets: a
// status result for every app, the sort keys over its versions, and a result
// that sorts the rows again. Exits 1 when a target is missed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "config/app.h"
#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"
#include "server/app_statuses.h"
#include "tui/messages.h"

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

ravlin::config::AppList MakeApps() {
  std::vector<App> apps;
  apps.reserve(kApps);
  constexpr int kRecipeCount = sizeof(kRecipes) / sizeof(kRecipes[0]);
  for (int i = 0; i < kApps; ++i) {
    App app;
    app.recipe = kRecipes[(i * 7) % kRecipeCount];
    app.server = fmt::format("srv{:03d}.hosting.example.net", i % kServers);
    app.domain = fmt::format("{}-{}.customer{}.example.org", app.recipe, i, i % 997);
    app.name = app.domain;
    app.path = fmt::format("/home/operator/.murn/servers/{}/{}.env", app.server, app.name);
    app.env = ravlin::config::EnvMap{
        {"RECIPE", app.recipe},
        {"DOMAIN", app.domain},
        {"LETS_ENCRYPT_ENV", "production"},
        {"SECRET_DB_PASSWORD_VERSION", "v1"},
        {"COMPOSE_FILE", "compose.yml:compose.smtp.yml"},
    };
    apps.push_back(std::move(app));
  }
  ravlin::config::AppList list(apps);
  ravlin::config::SortByName(list);
  return list;
}

ravlin::tui::KeyMsg TextKey(std::string text) {
  ravlin::tui::KeyMsg k;
  k.text = std::move(text);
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
  ravlin::config::AppList apps = MakeApps();
  const long with_apps = PeakKiB();
  auto t1 = Clock::now();
  // The apps grouped once, for the counts line; the table built as Init has it built.
  dashboard::Model m = dashboard::InitialModel(std::move(apps));
  m.table = dashboard::BuildAppTable(m.apps, 160, 50);
  const int servers = m.num_servers, recipes = m.num_recipes;
  std::string first = dashboard::View(m);
  auto t2 = Clock::now();

  // Typed filters, each char by char and then erased with backspace: narrow ones,
  // ones that match every row on their first letters, one that matches nothing.
  const std::vector<std::string> filters = {
      "wordpress-12", "srv042", "customer9", "example.org", "ZZZ-nothing", "nextcloud-9999", "e"};
  size_t view_bytes = 0;
  size_t presses = 0;
  auto press = [&](ravlin::tui::KeyMsg key, std::vector<double>& samples) {
    auto start = Clock::now();
    auto [next, cmd] = dashboard::Update(std::move(m), std::move(key));
    m = std::move(next);
    std::string view = dashboard::View(m);
    samples.push_back(Ms(Clock::now() - start));
    view_bytes += view.size();
    ++presses;
  };
  auto type_filters = [&](std::vector<double>& samples) {
    for (int round = 0; round < 20; ++round) {
      press(TextKey("/"), samples);
      for (const auto& f : filters) {
        for (char c : f) press(TextKey(std::string(1, c)), samples);
        for (size_t i = 0; i < f.size(); ++i) {
          press(Special(ravlin::tui::KeyType::kBackspace), samples);
        }
      }
      press(Special(ravlin::tui::KeyType::kEsc), samples);
    }
  };

  std::vector<double> samples, sorted_samples, sort_keys;
  type_filters(samples);
  press(TextKey("o"), sort_keys);  // Domain ▲
  press(TextKey("O"), sort_keys);  // Domain ▼
  const std::string sorted_title = m.table.Columns()[0].title;
  type_filters(sorted_samples);
  long peak = PeakKiB();

  // A result for every app (versions of three shapes, some that do not parse),
  // the rows sorted by Version, and a result that changes every version.
  ravlin::server::AppStatuses statuses;
  const auto& all = *m.apps;
  for (size_t i = 0; i < all.size(); ++i) {
    std::string version = i % 11 == 0  ? "latest"
                          : i % 3 == 0 ? fmt::format("{}.{}", i % 7, i % 13)
                                       : fmt::format("{}.{}.{}+{}", i % 5, i % 17, i % 9, i % 4);
    statuses[std::string(all[i].server)][std::string(all[i].StackName())] = {
        .deployed = true, .version = std::move(version)};
  }
  std::vector<double> results;
  auto result = [&](ravlin::server::AppStatuses s) {
    auto start = Clock::now();
    m = dashboard::Update(std::move(m), dashboard::AppsDeployStatusMsg{std::move(s)}).first;
    std::string view = dashboard::View(m);
    results.push_back(Ms(Clock::now() - start));
  };
  press(TextKey("o"), sort_keys);  // the configured order: nothing sorts again on a result
  for (int i = 0; i < 8; ++i) press(TextKey("o"), sort_keys);
  result(statuses);
  for (int i = 0; i < 5; ++i) press(TextKey("o"), sort_keys);  // Version ▲
  press(TextKey("O"), sort_keys);                              // Version ▼
  for (auto& [server, stacks] : statuses) {
    for (auto& [stack, entry] : stacks) entry.version = "1." + entry.version;
  }
  // The same result into the same rows with the sort left off, to tell the sort's share.
  dashboard::Model sorted_model = m;
  m.sort = {};
  result(statuses);
  m = std::move(sorted_model);
  result(statuses);
  const long peak_with_result = PeakKiB();

  auto percentile = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
  };
  auto max = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  const double median = percentile(samples, 0.5), p99 = percentile(samples, 0.99);
  const double sorted_p99 = percentile(sorted_samples, 0.99);

  fmt::print("apps: {} over {} servers, {} recipes\n", kApps, servers, recipes);
  fmt::print("start-up (model, table, first view; apps made in {:.1f} ms): {:.1f} ms, {} bytes\n",
             Ms(t1 - t0), Ms(t2 - t1), first.size());
  const double peak_mb = static_cast<double>(peak) / 1024.0;
  const bool ok = p99 < kP99TargetMs && sorted_p99 < kP99TargetMs && peak_mb < kPeakTargetMB;
  fmt::print("key presses: {} in each order\n", samples.size());
  fmt::print(
      "Update+View per key: median {:.3f} ms, p99 {:.3f} ms (target < {} ms, ratio {:.2f}), "
      "max {:.3f} ms\n",
      median, p99, kP99TargetMs, p99 / kP99TargetMs, max(samples));
  fmt::print(
      "the same, rows sorted by \"{}\": median {:.3f} ms, p99 {:.3f} ms (target < {} ms, ratio "
      "{:.2f}), max {:.3f} ms\n",
      sorted_title, percentile(sorted_samples, 0.5), sorted_p99, kP99TargetMs,
      sorted_p99 / kP99TargetMs, max(sorted_samples));
  fmt::print("view text per key: {} bytes on average\n", view_bytes / presses);
  fmt::print(
      "peak memory (VmHWM): {:.1f} MB (target < {} MB, ratio {:.2f}); {:.1f} MB before "
      "the apps are made, {:.1f} MB with the apps loaded\n",
      peak_mb, kPeakTargetMB, peak_mb / kPeakTargetMB, baseline / 1024.0, with_apps / 1024.0);
  fmt::print("sort keys (o, O) with Update+View: median {:.3f} ms, max {:.3f} ms ({} presses)\n",
             percentile(sort_keys, 0.5), max(sort_keys), sort_keys.size());
  fmt::print(
      "a result for every app, Update+View: {:.3f} ms; one that changes every version: "
      "{:.3f} ms, {:.3f} ms sorting the rows again by Version; peak memory with the results "
      "{:.1f} MB\n",
      results[0], results[1], results[2], static_cast<double>(peak_with_result) / 1024.0);
  fmt::print("{}\n", ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
