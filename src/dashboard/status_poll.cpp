/*
 * Gathers what a status poll has to ask, then asks the servers and the catalogue and packs both
 * answers into one message. PollRequestFor copies names out of the model, and GetAppsDeployStatus
 * works from that copy without touching the model. The servers come first and the catalogue
 * second, and the first failure becomes the answer.
 */
#include "dashboard/status_poll.h"

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "dashboard/app_table.h"
#include "server/app_statuses.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {

PollRequest PollRequestFor(const Model& m) {
  const size_t visible = m.table.VisibleIndices().size();
  PollRequest request;
  request.app_ids.reserve(visible);
  // These only tell a name's first appearance; the request gets its own strings. Rows on servers
  // a, b, a give the list a, b.
  std::unordered_set<std::string_view> servers, recipes;
  for (size_t k = 0; k < visible; ++k) {
    const std::optional<size_t> id = VisibleApp(m, k);
    if (!id) continue;
    const config::AppView& app = (*m.apps)[*id];
    request.app_ids.push_back(*id);
    if (servers.insert(app.server).second) request.servers.emplace_back(app.server);
    if (recipes.insert(app.recipe).second) request.recipes.emplace_back(app.recipe);
  }
  return request;
}

RecipeVersions ReadRecipeVersions(const std::vector<std::string>& recipes,
                                  const catalogue::RecipeCatalogue& catalogue) {
  RecipeVersions out;
  for (const std::string& recipe : recipes) {
    if (out.recipes.contains(recipe)) continue;
    auto texts = catalogue::GetRecipeCatalogueVersions(recipe, catalogue);
    // Parsed before texts is moved into the entry below; afterwards there would be no list left to
    // rely on.
    versiontag::NewerVersions newer(texts);
    out.recipes.emplace(recipe, RecipeVersions::Versions{std::move(texts), std::move(newer)});
  }
  return out;
}

VersionsRead ReadVersions(catalogue::Settings settings, const std::vector<std::string>& recipes,
                          std::stop_token stop, const catalogue::ReadOptions& options) {
  settings.http.stop = std::move(stop);
  catalogue::CatalogueRead read = catalogue::ReadCatalogue(settings, options);
  VersionsRead out;
  // Taken before the error check, so a failed read also carries its offline flag.
  out.offline = read.offline;
  if (!read.catalogue) {
    out.versions = base::Fail(read.catalogue.error());
  } else {
    out.versions =
        std::make_shared<const RecipeVersions>(ReadRecipeVersions(recipes, *read.catalogue));
  }
  return out;
}

Msg GetAppsDeployStatus(PollRequest request, const PollSettings& settings, std::stop_token stop) {
  // stop is passed on as a copy here, since the catalogue read below still needs it.
  auto statuses = server::GetAppStatuses(request.servers, settings.server, stop);
  if (!statuses) return ErrorMsg{statuses.error()};
  // Read once per poll, also when no row is visible.
  VersionsRead read = ReadVersions(settings.catalogue, request.recipes, std::move(stop));
  if (!read.versions) return ErrorMsg{read.versions.error()};
  return AppsDeployStatusMsg{std::move(*statuses), std::move(request.app_ids),
                             std::move(*read.versions)};
}

}  // namespace ravlin::dashboard
