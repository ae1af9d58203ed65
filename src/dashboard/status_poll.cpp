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

Msg getAppsDeployStatus(std::vector<config::App> apps, const catalogue::Settings& settings) {
  auto statuses = config::GetAppStatuses(apps);
  if (!statuses) return errorMsg{statuses.error()};
  // Read once per poll, also when no row is visible.
  auto catalogue = recipe::ReadRecipeCatalogue(settings);
  if (!catalogue) return errorMsg{catalogue.error()};

  // Each recipe's catalogue versions are parsed once, for all its apps.
  std::map<std::string, versiontag::NewerVersions> byRecipe;
  for (const auto& app : apps) {
    auto entry = statuses->find(app.StackName());
    if (entry == statuses->end()) continue;  // not deployed
    auto version = entry->second.find("version");
    if (version == entry->second.end()) continue;
    auto newer = byRecipe.find(app.Recipe);
    if (newer == byRecipe.end()) {
      newer = byRecipe
                  .emplace(app.Recipe, versiontag::NewerVersions(recipe::GetRecipeCatalogueVersions(
                                           app.Recipe, *catalogue)))
                  .first;
    }
    entry->second["updates"] = UpdatesText(version->second, newer->second);
  }
  return appsDeployStatusMsg{std::move(*statuses)};
}

Msg getAppsDeployStatus(std::vector<config::App> apps) {
  return getAppsDeployStatus(std::move(apps), catalogue::DefaultSettings());
}

}  // namespace ravlin::dashboard
