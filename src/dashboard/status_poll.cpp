#include "dashboard/status_poll.h"

#include <utility>

#include "catalogue/recipe.h"
#include "server/app_statuses.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {

std::string CountUpdates(const std::string& deployed, const std::vector<std::string>& versions) {
  auto deployedTag = versiontag::Parse(deployed);
  if (!deployedTag) return "🤷";
  int newer = 0;
  for (const auto& v : versions) {
    auto tag = versiontag::Parse(v);
    if (!tag) continue;
    // The deployed text itself never counts, whatever the ordering says.
    if (v != deployed && tag->IsGreaterThan(*deployedTag)) ++newer;
  }
  return newer > 0 ? std::to_string(newer) : "✅";
}

Msg getAppsDeployStatus(std::vector<config::App> apps, const catalogue::Settings& settings) {
  auto statuses = config::GetAppStatuses(apps);
  if (!statuses) return errorMsg{statuses.error()};
  // Read once per poll, also when no row is visible.
  auto catalogue = recipe::ReadRecipeCatalogue(settings);
  if (!catalogue) return errorMsg{catalogue.error()};

  for (const auto& app : apps) {
    auto entry = statuses->find(app.StackName());
    if (entry == statuses->end()) continue;  // not deployed
    auto version = entry->second.find("version");
    if (version == entry->second.end()) continue;
    entry->second["updates"] =
        CountUpdates(version->second, recipe::GetRecipeCatalogueVersions(app.Recipe, *catalogue));
  }
  return appsDeployStatusMsg{std::move(*statuses)};
}

Msg getAppsDeployStatus(std::vector<config::App> apps) {
  return getAppsDeployStatus(std::move(apps), catalogue::DefaultSettings());
}

}  // namespace ravlin::dashboard
