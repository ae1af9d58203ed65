// The status poll started by "s": deployed status and newer versions per app.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "catalogue/recipe.h"
#include "dashboard/dashboard.h"
#include "dashboard/settings.h"

namespace ravlin::dashboard {

// What a poll takes from the visible rows, on the event loop: names only, so no
// app record (nor its env file's values) goes to the poll's thread.
struct PollRequest {
  std::vector<size_t> app_ids;       // positions in the model's apps, in table order
  std::vector<std::string> servers;  // their distinct servers
  std::vector<std::string> recipes;  // their distinct recipes
};

// The visible rows' apps, over all pages.
PollRequest PollRequestFor(const Model& m);

// Runs on the poll's own thread; answers appsDeployStatusMsg, or errorMsg with the
// first error. A stop ends the servers' requests and the catalogue's waits (the
// answer is then dropped).
Msg GetAppsDeployStatus(PollRequest request, const PollSettings& settings,
                        std::stop_token stop = {});

// The catalogue versions of recipes, each parsed once; a recipe missing from the
// catalogue has none.
RecipeVersions ReadRecipeVersions(const std::vector<std::string>& recipes,
                                  const catalogue::RecipeCatalogue& catalogue);

}  // namespace ravlin::dashboard
