// A row's status cells from a poll's answer: Status, Version, Updates, Chaos,
// Chaos version and Auto-update, as the table shows them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app.h"
#include "dashboard/health.h"
#include "server/app_statuses.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {

// The value of a cell that no status has filled yet, or that a status leaves undetermined.
inline constexpr std::string_view kUnknown = "🤷";

// The catalogue versions of recipes, read once per poll and shared by the
// model's copies.
struct RecipeVersions {
  struct Versions {
    std::vector<std::string> texts;   // as the catalogue lists them, map after map
    versiontag::NewerVersions newer;  // the same, parsed, for counting
  };
  std::map<std::string, Versions, std::less<>> recipes;

  // Null for a recipe the read did not cover.
  const Versions* Find(std::string_view recipe) const;
  // The parsed versions of recipe; none for a recipe the read did not cover, as for
  // one missing from the catalogue.
  const versiontag::NewerVersions& NewerOf(std::string_view recipe) const;
};

// How many catalogue versions are newer than deployed; nullopt when deployed
// does not parse (unknown).
std::optional<int> UpdateCount(const std::string& deployed, const versiontag::NewerVersions& newer);
int UpdateCount(const versiontag::Tag& deployed, const versiontag::NewerVersions& newer);

// What a row's cells hold besides their texts, for sorting: the deployed
// version parsed (once per answer; none when it does not parse or is unknown)
// and the number of newer versions (none when not a count); while watching, the
// health of a deployed stack whose server answers.
struct RowValues {
  std::optional<versiontag::Tag> version;
  std::optional<int> updates;
  std::optional<Health> health;
  bool operator==(const RowValues&) const = default;
};
// By app (a row's id); an entry that is null or missing: nothing known yet.
using RowValueList = std::vector<std::shared_ptr<const RowValues>>;

// The Updates cell of a count: "✅" for none, "🤷" for unknown, else the number.
std::string UpdatesText(std::optional<int> count);

// A service's replicas as drawn: "running/desired" ("2/3"), "global", or "?"
// where the Engine did not say.
std::string ReplicasText(const server::ServiceSummary& service);

struct StatusCells {
  std::string status;
  std::string version;
  std::optional<std::string> updates;  // nullopt: the row keeps its Updates cell
  std::string chaos;
  std::string chaos_version;
  std::string auto_update;
  RowValues values = {};     // of Version, and of Updates when that is set
  bool status_only = false;  // only the Status cell changes (a watch marker)
};

// The cells for a stack (null: nothing deployed under the row's stack name on its
// server). With newer, Updates counts the versions newer than the deployed one;
// without, a deployed stack's Updates cell is empty. A stack without a version
// (or none at all) leaves Updates as it was.
StatusCells StatusCellsOf(const server::DeployedStack* stack,
                          const versiontag::NewerVersions* newer);

// The stacks of the app's server among the answers (null: none yet); null
// before that server's first answer.
const server::ServerStacks* FindServer(const server::AppStatuses* statuses,
                                       const config::AppView& app);
// The app's stack among its server's stacks (null: not asked yet); null when
// nothing runs there under the app's stack name.
const server::DeployedStack* FindStack(const server::ServerStacks* stacks,
                                       const config::AppView& app);

// The cells of app from its own server's stacks (null: not asked yet), counted
// against its recipe's versions in catalogue (null: not counted).
StatusCells AppStatusCells(const config::AppView& app, const server::ServerStacks* stacks,
                           const RecipeVersions* catalogue);

}  // namespace ravlin::dashboard
