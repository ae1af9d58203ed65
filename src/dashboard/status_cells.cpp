/*
 * Turns what a server answered about an app into the texts of its status cells, with the parsed
 * version and update count kept beside them. FindServer narrows the answers to one server,
 * FindStack to the app's stack, and StatusCellsOf fills the cells from it. Null passes through
 * each of these steps, so a server without an answer and an app without a stack end in the same
 * cells.
 */
#include "dashboard/status_cells.h"

namespace ravlin::dashboard {
namespace {

std::string OrUnknown(const std::string& text) {
  return text.empty() ? std::string(kUnknown) : text;
}

}  // namespace

const RecipeVersions::Versions* RecipeVersions::Find(std::string_view recipe) const {
  auto it = recipes.find(recipe);
  return it == recipes.end() ? nullptr : &it->second;
}

const versiontag::NewerVersions& RecipeVersions::NewerOf(std::string_view recipe) const {
  // Static because the function returns a reference, which must outlive the call when the recipe
  // is not in the catalogue.
  static const versiontag::NewerVersions kNone({});
  const Versions* versions = Find(recipe);
  return versions ? versions->newer : kNone;
}

std::optional<int> UpdateCount(const std::string& deployed,
                               const versiontag::NewerVersions& newer) {
  // A version that does not parse gives no count, which UpdatesText shows as the unknown marker; a
  // count of 0 is a real answer and shows as "✅".
  auto tag = versiontag::Parse(deployed);
  if (!tag) return std::nullopt;
  return UpdateCount(*tag, newer);
}

int UpdateCount(const versiontag::Tag& deployed, const versiontag::NewerVersions& newer) {
  return static_cast<int>(newer.Count(deployed));
}

std::string UpdatesText(std::optional<int> count) {
  if (!count) return std::string(kUnknown);
  return *count > 0 ? std::to_string(*count) : "✅";
}

std::string ReplicasText(const server::ServiceSummary& service) {
  if (service.global) return "global";
  // Only a missing number gives "?"; a known zero is kept, so 0 running of 3 desired reads "0/3".
  if (!service.running || !service.desired) return "?";
  return std::to_string(*service.running) + "/" + std::to_string(*service.desired);
}

StatusCells StatusCellsOf(const server::DeployedStack* stack,
                          const versiontag::NewerVersions* newer) {
  static const server::DeployedStack kNotDeployed;  // every text empty
  const server::DeployedStack& s = stack ? *stack : kNotDeployed;
  StatusCells cells;
  cells.status = s.deployed ? "deployed" : std::string(kUnknown);
  if (!s.version.empty()) {
    cells.version = s.version;
    auto tag = versiontag::Parse(s.version);  // once per answer: the row keeps it
    if (tag) cells.values.version = std::move(*tag);
    // Reads the stored version, not tag, which has been moved from by now.
    if (newer && cells.values.version) {
      cells.values.updates = UpdateCount(*cells.values.version, *newer);
    }
    // Without a catalogue the text is empty. With one, "latest" has no count and gets the marker,
    // while a tag with 3 newer versions gets "3".
    cells.updates = newer ? UpdatesText(cells.values.updates) : std::string();
  } else {
    cells.version = std::string(kUnknown);
  }
  cells.chaos = OrUnknown(s.chaos.value_or(""));
  cells.chaos_version = OrUnknown(s.chaos_version.value_or(""));
  cells.auto_update = OrUnknown(s.auto_update);
  return cells;
}

const server::ServerStacks* FindServer(const server::AppStatuses* statuses,
                                       const config::AppView& app) {
  if (!statuses) return nullptr;
  auto it = statuses->find(app.server);
  return it == statuses->end() ? nullptr : &it->second;
}

const server::DeployedStack* FindStack(const server::ServerStacks* stacks,
                                       const config::AppView& app) {
  if (!stacks) return nullptr;
  // Stacks are keyed by stack name, not by the app's own name.
  auto it = stacks->find(app.StackName());
  return it == stacks->end() ? nullptr : &it->second;
}

StatusCells AppStatusCells(const config::AppView& app, const server::ServerStacks* stacks,
                           const RecipeVersions* catalogue) {
  // Null here means no catalogue at all; a recipe the catalogue lacks still passes an empty set of
  // versions, and the two fill the updates cell differently.
  return StatusCellsOf(FindStack(stacks, app),
                       catalogue ? &catalogue->NewerOf(app.recipe) : nullptr);
}

}  // namespace ravlin::dashboard
