/*
 * Takes in what servers answered and turns it into table rows. MergeAnswers builds the next
 * statuses map and puts it in the model; both render functions fill a RowPick and leave rewriting
 * and re-sorting to RenderRows. RenderPollResult takes statuses and catalogue from its result
 * alone, so it must run before a merge moves them out. RenderServers reads the model, so new
 * answers show only once merged.
 */
#include "dashboard/answers.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "dashboard/app_table.h"
#include "dashboard/watch_status.h"

namespace ravlin::dashboard {
namespace {

// A row can hold fewer cells than the table has columns: with none, column 3 gives kUnknown.
std::string CellOf(const widgets::Row& row, size_t column) {
  return column < row.cells.size() ? row.cells[column] : std::string(kUnknown);
}

}  // namespace

void MergeAnswers(Model& m, server::AppStatuses answers,
                  std::shared_ptr<const RecipeVersions> catalogue) {
  // Changes go into a copy, so other models sharing the old map keep what they had.
  auto statuses = m.statuses ? std::make_shared<server::AppStatuses>(*m.statuses)
                             : std::make_shared<server::AppStatuses>();
  for (auto& [server, stacks] : answers) statuses->insert_or_assign(server, std::move(stacks));
  m.statuses = std::move(statuses);
  if (catalogue) m.catalogue = std::move(catalogue);
}

void RenderPollResult(Model& m, const AppsDeployStatusMsg& result) {
  // The recipe whose versions count for each stack the poll's apps have.
  std::unordered_map<const server::DeployedStack*, const std::string*> counted;
  if (result.catalogue) {
    for (size_t id : result.app_ids) {
      if (id >= m.apps->size()) continue;
      const config::App& app = (*m.apps)[id];
      if (const auto* stack = FindStack(FindServer(&result.statuses, app), app)) {
        // Keyed by the stack's address inside `result`: two apps with one server and stack name
        // meet here, and the later recipe replaces the earlier.
        counted.insert_or_assign(stack, &app.recipe);
      }
    }
  }
  RowPick pick;
  pick.visible_only = true;
  pick.cells = [&](const config::App& app, const widgets::Row&) -> std::optional<StatusCells> {
    const server::DeployedStack* stack = FindStack(FindServer(&result.statuses, app), app);
    const versiontag::NewerVersions* newer = nullptr;
    if (auto recipe = stack ? counted.find(stack) : counted.end(); recipe != counted.end()) {
      newer = &result.catalogue->NewerOf(*recipe->second);
    }
    return StatusCellsOf(stack, newer);
  };
  RenderRows(m, pick);
}

void RenderServers(Model& m, const std::function<bool(const std::string&)>& pick_server) {
  RowPick pick;
  pick.app = [&](const config::App& app) { return pick_server(app.server); };
  pick.cells = [&m](const config::App& app, const widgets::Row& old) -> std::optional<StatusCells> {
    const server::ServerStacks* stacks = FindServer(m.statuses.get(), app);
    StatusCells cells;
    if (stacks) {
      cells = AppStatusCells(app, stacks, m.catalogue.get());
      if (!m.catalogue) cells.updates.reset();  // not counted yet: the cell stays
    } else {
      // The old text is handed back, so an unchanged row compares equal and RenderRows leaves it
      // alone.
      cells.status = CellOf(old, kStatusColumn);
      cells.status_only = true;  // a marker comes or goes: the rest stays
    }
    // Comes after both branches, so a marker also replaces the status of a server that did answer.
    if (auto failing = m.watch.failing.find(app.server); failing != m.watch.failing.end()) {
      cells.status = std::string(FailureMarker(failing->second.kind));
    } else if (!stacks && cells.status.starts_with("⚠")) {
      cells.status = std::string(kUnknown);  // the marker goes with the watch
    }
    return cells;
  };
  RenderRows(m, pick);
}

}  // namespace ravlin::dashboard
