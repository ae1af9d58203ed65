#include "dashboard/status_poll.h"

#include <map>
#include <utility>

#include "catalogue/recipe.h"
#include "server/app_statuses.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {

namespace {

std::string UpdatesText(const std::string& deployed, const versiontag::NewerVersions& newer) {
  auto tag = versiontag::Parse(deployed);
  if (!tag) return "🤷";
  size_t count = newer.Count(*tag);
  return count > 0 ? std::to_string(count) : "✅";
}

}  // namespace

std::string CountUpdates(const std::string& deployed, const std::vector<std::string>& versions) {
  return UpdatesText(deployed, versiontag::NewerVersions(versions));
}

Msg getAppsDeployStatus(std::vector<config::App> apps, const PollSettings& settings) {
  auto statuses = server::GetAppStatuses(apps, settings.server);
  if (!statuses) return errorMsg{statuses.error()};
  // Read once per poll, also when no row is visible.
  auto recipes = catalogue::ReadRecipeCatalogue(settings.catalogue);
  if (!recipes) return errorMsg{recipes.error()};

  // Each recipe's catalogue versions are parsed once, for all its apps.
  std::map<std::string, versiontag::NewerVersions> by_recipe;
  for (const auto& app : apps) {
    auto entry = statuses->find(app.StackName());
    if (entry == statuses->end()) continue;  // not deployed
    auto newer = by_recipe.find(app.Recipe);
    if (newer == by_recipe.end()) {
      auto versions = catalogue::GetRecipeCatalogueVersions(app.Recipe, *recipes);
      newer = by_recipe.emplace(app.Recipe, versiontag::NewerVersions(versions)).first;
    }
    entry->second.updates = UpdatesText(entry->second.version, newer->second);
  }
  return appsDeployStatusMsg{std::move(*statuses)};
}

}  // namespace ravlin::dashboard
