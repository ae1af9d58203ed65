#include "dashboard/counts.h"

#include <string_view>
#include <unordered_set>

namespace ravlin::dashboard {

// A set rather than the lists a linear search needs: only the sizes leave.
ServerRecipeCounts getNumServersAndRecipes(const std::vector<config::App>& apps) {
  std::unordered_set<std::string_view> servers;
  std::unordered_set<std::string_view> recipes;
  for (const auto& app : apps) {
    servers.insert(app.Server);
    recipes.insert(app.Recipe);
  }
  return {static_cast<int>(servers.size()), static_cast<int>(recipes.size())};
}

}  // namespace ravlin::dashboard
