// Test helpers: app records, a model with its table built, key presses.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"
#include "tui/style.h"
#include "widgets/test_keys.h"

namespace ravlin::dashboard::testing {

// The name is copied, not moved, because the path at the end still needs it. Server and recipe are
// moved away, so the env and the path read them back from app.
inline config::App MakeApp(std::string name, std::string server, std::string recipe) {
  config::App app;
  app.name = name;
  app.domain = name;
  app.server = std::move(server);
  app.recipe = std::move(recipe);
  app.env = config::EnvMap{{"RECIPE", app.recipe}};
  app.path = "/srv/" + app.server + "/" + name + ".env";
  return app;
}

// Blog and chat share a server, blog and wiki share a recipe, so rows can be told apart by either.
inline std::vector<config::App> ThreeApps() {
  return {MakeApp("blog.example.org", "a", "wordpress"), MakeApp("chat.example.org", "a", "matrix"),
          MakeApp("wiki.example.com", "b", "wordpress")};
}

inline Model Built(std::vector<config::App> apps, int width = 100, int height = 30) {
  Model m = InitialModel(config::AppList(apps));
  m.table = BuildAppTable(m.apps, width, height);
  return m;
}

inline Model Press(Model m, std::string_view key, Cmd* cmd = nullptr) {
  auto [next, c] = Update(std::move(m), widgets::testing::Key(key));
  if (cmd) *cmd = std::move(c);
  // A structured binding is not moved implicitly on return, so without std::move the whole model
  // would be copied.
  return std::move(next);
}

// The apps of the visible rows, over all pages, in table order.
// Views of the model's apps: for a model that outlives them.
inline std::vector<config::AppView> FilteredApps(const Model& m) {
  std::vector<config::AppView> apps;
  for (size_t k = 0; k < m.table.VisibleIndices().size(); ++k) {
    if (auto id = VisibleApp(m, k)) apps.push_back((*m.apps)[*id]);
  }
  return apps;
}

std::vector<config::AppView> FilteredApps(Model&& m) = delete;

inline std::string Plain(const Model& m) { return tui::detail::StripAnsi(View(m)); }

// A catalogue read: recipe name to its version texts.
inline std::shared_ptr<const RecipeVersions> Versions(
    const std::map<std::string, std::vector<std::string>>& recipes) {
  RecipeVersions out;
  for (const auto& [recipe, texts] : recipes) {
    out.recipes.emplace(recipe, RecipeVersions::Versions{texts, versiontag::NewerVersions(texts)});
  }
  return std::make_shared<const RecipeVersions>(std::move(out));
}

}  // namespace ravlin::dashboard::testing
