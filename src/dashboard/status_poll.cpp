/*
 * Collects what a poll needs from the visible rows, then carries the poll out. PollRequestFor
 * copies ids and names out of the model, and GetAppsDeployStatus works from that copy alone,
 * asking the servers first and reading the catalogue second. ReadRecipeVersions reduces the
 * catalogue to the requested recipes, and the result travels in the answer as one shared, constant
 * object.
 */
#include "dashboard/status_poll.h"

#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "server/app_statuses.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {

PollRequest PollRequestFor(const Model& m) {
  const auto& rows = m.table.Rows();
  const auto& visible = m.table.VisibleIndices();
  PollRequest request;
  request.app_ids.reserve(visible.size());
  // The views point into the model's apps, which stay put during the loop; views into the
  // request's own vectors could dangle once those grow.
  std::unordered_set<std::string_view> servers, recipes;
  for (size_t i : visible) {
    const size_t id = rows[i]->id;
    if (id >= m.apps->size()) continue;
    const config::App& app = (*m.apps)[id];
    request.app_ids.push_back(id);
    // The insert succeeds only at first sight, so servers b, a, b are listed as b, a.
    if (servers.insert(app.server).second) request.servers.push_back(app.server);
    if (recipes.insert(app.recipe).second) request.recipes.push_back(app.recipe);
  }
  return request;
}

RecipeVersions ReadRecipeVersions(const std::vector<std::string>& recipes,
                                  const catalogue::RecipeCatalogue& catalogue) {
  RecipeVersions out;
  for (const std::string& recipe : recipes) {
    if (out.recipes.contains(recipe)) continue;
    auto texts = catalogue::GetRecipeCatalogueVersions(recipe, catalogue);
    // Must come before texts is moved from on the next line.
    versiontag::NewerVersions newer(texts);
    out.recipes.emplace(recipe, RecipeVersions::Versions{std::move(texts), std::move(newer)});
  }
  return out;
}

std::string detail::CountUpdates(const std::string& deployed,
                                 const std::vector<std::string>& versions) {
  return UpdatesText(UpdateCount(deployed, versiontag::NewerVersions(versions)));
}

Msg GetAppsDeployStatus(PollRequest request, const PollSettings& settings, std::stop_token stop) {
  auto statuses = server::GetAppStatuses(request.servers, settings.server, stop);
  if (!statuses) return ErrorMsg{statuses.error()};
  // Read once per poll, also when no row is visible.
  catalogue::Settings read = settings.catalogue;
  // Set on a copy, since the settings are const and the stop token belongs to this one poll.
  read.http.stop = stop;
  auto recipes = catalogue::ReadRecipeCatalogue(read);
  if (!recipes) return ErrorMsg{recipes.error()};
  auto versions =
      std::make_shared<const RecipeVersions>(ReadRecipeVersions(request.recipes, *recipes));
  return AppsDeployStatusMsg{std::move(*statuses), std::move(request.app_ids), std::move(versions)};
}

}  // namespace ravlin::dashboard
