// Key press to finished View while the detail box ("d") is open over an app
// whose env file has 700,000 keys: Update plus View per key, median and worst
// of 20 (target: worst under 20 ms), on a terminal of 200 × 50 cells. Exits 1
// when the target is missed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "config/app.h"
#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"
#include "tui/messages.h"

namespace {

using ravlin::config::App;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 700'000;
constexpr int kPresses = 20;
constexpr double kWorstTargetMs = 20.0;

std::vector<App> MakeApps() {
  App app;
  app.recipe = "wordpress";
  app.server = "srv001.hosting.example.net";
  app.domain = "blog.customer1.example.org";
  app.name = app.domain;
  app.path = "/home/operator/.murn/servers/srv001/blog.env";
  for (int i = 0; i < kKeys; ++i) {
    app.env.emplace(fmt::format("SETTING_{:07d}", i), fmt::format("value number {}", i));
  }
  std::vector<App> apps;
  apps.push_back(std::move(app));
  return apps;
}

ravlin::tui::KeyMsg TextKey(std::string text) {
  ravlin::tui::KeyMsg k;
  k.text = std::move(text);
  return k;
}

}  // namespace

int main() {
  using ravlin::dashboard::Model;
  Model m = ravlin::dashboard::InitialModel(ravlin::config::AppList(MakeApps()));
  m.table = ravlin::dashboard::BuildAppTable(m.apps, 200, 50);
  m = ravlin::dashboard::Update(std::move(m), ravlin::tui::WindowSizeMsg{200, 50}).first;
  m = ravlin::dashboard::Update(std::move(m), TextKey("d")).first;
  size_t bytes = ravlin::dashboard::View(m).size();

  std::vector<double> ms;
  for (int i = 0; i < kPresses; ++i) {
    const auto start = Clock::now();
    m = ravlin::dashboard::Update(std::move(m), TextKey("x")).first;  // the box keeps it
    bytes += ravlin::dashboard::View(m).size();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2], worst = ms.back();
  fmt::print(
      "detail box of {} env keys, {} presses: median {:.2f} ms, worst {:.2f} ms ({} bytes)\n",
      kKeys, kPresses, median, worst, bytes);
  if (worst >= kWorstTargetMs) {
    fmt::print("target missed: worst under {:.0f} ms\n", kWorstTargetMs);
    return 1;
  }
  return 0;
}
