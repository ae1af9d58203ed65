/*
 * Numbers the apps' servers and recipes in one pass, each through its own map from text to number.
 */
#include "dashboard/counts.h"

#include <string_view>
#include <unordered_map>

namespace ravlin::dashboard {

AppGroups GroupApps(std::span<const config::AppView> apps) {
  AppGroups groups;
  groups.server.reserve(apps.size());
  groups.recipe.reserve(apps.size());
  std::unordered_map<std::string_view, int> servers, recipes;
  for (const auto& app : apps) {
    // emplace keeps a known text's number; a new one gets the map's size so far: b, a, b give 0,
    // 1, 0.
    groups.server.push_back(servers.emplace(app.server, servers.size()).first->second);
    groups.recipe.push_back(recipes.emplace(app.recipe, recipes.size()).first->second);
  }
  groups.num_servers = static_cast<int>(servers.size());
  groups.num_recipes = static_cast<int>(recipes.size());
  return groups;
}

}  // namespace ravlin::dashboard
