// The status poll started by "s": deployed status and newer versions per app.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "catalogue/recipe.h"
#include "dashboard/model.h"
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

// One read of the catalogue, the poll's and the watch's: the versions of the
// recipes asked for, and whether the web was out of reach (the cache file was read).
struct VersionsRead {
  base::Result<std::shared_ptr<const RecipeVersions>> versions =
      std::shared_ptr<const RecipeVersions>();
  bool offline = false;
};

// A stop ends the read's waits. The poll reads with the defaults; the watch says
// whether its read before was offline, so that an outage is logged once.
VersionsRead ReadVersions(catalogue::Settings settings, const std::vector<std::string>& recipes,
                          std::stop_token stop, const catalogue::ReadOptions& options = {});

// The catalogue versions of recipes, each parsed once; a recipe missing from the
// catalogue has none.
RecipeVersions ReadRecipeVersions(const std::vector<std::string>& recipes,
                                  const catalogue::RecipeCatalogue& catalogue);

}  // namespace ravlin::dashboard
