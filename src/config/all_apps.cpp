#include "config/all_apps.h"

#include <string_view>
#include <unordered_set>

namespace ravlin::config {

base::Result<std::vector<App>> getApps() {
  auto appFiles = LoadAppFiles({""});
  if (!appFiles) return base::Fail(base::Wrap("getApps", appFiles.error()));
  auto apps = GetApps(*appFiles, "");
  if (!apps) return base::Fail(base::Wrap("getApps", apps.error()));
  SortByName(*apps);
  return apps;
}

// A set rather than the lists a linear search needs: only the sizes leave, and
// the dashboard counts again on every key press over up to 10,000 rows.
ServerRecipeCounts getNumServersAndRecipes(const std::vector<App>& apps) {
  std::unordered_set<std::string_view> servers;
  std::unordered_set<std::string_view> recipes;
  for (const auto& app : apps) {
    servers.insert(app.Server);
    recipes.insert(app.Recipe);
  }
  return {static_cast<int>(servers.size()), static_cast<int>(recipes.size())};
}

}  // namespace ravlin::config
