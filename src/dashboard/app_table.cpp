#include "dashboard/app_table.h"

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dashboard/health_round.h"
#include "dashboard/sort.h"
#include "dashboard/watch_status.h"

namespace ravlin::dashboard {
namespace {

// The first three texts of every row, until a result: the app's own.
std::string_view AppText(const config::AppView& app, size_t column) {
  return column == kDomainColumn ? app.domain : column == kServerColumn ? app.server : app.recipe;
}

}  // namespace

std::vector<widgets::Column> AppColumns() {
  return {
      {"Domain", 2, true},
      {"Server", 1, true},
      {"Recipe", 1, true},
      {"Status", 1, false, std::string(kUnknown)},
      {"Version", 2, false, std::string(kUnknown)},
      {"Updates", 2, false, std::string(kUnknown)},
      {"Chaos", 1, false, std::string(kUnknown)},
      {"Chaos version", 2, false, std::string(kUnknown)},
      {"Auto-update", 1, false, std::string(kUnknown)},
  };
}

widgets::TableKeyMap AppKeyMap() {
  widgets::TableKeyMap keys;  // the descriptions stay the widget's
  keys.page_down.keys = {"right", "l", "pgdown", "ctrl+d"};
  keys.page_up.keys = {"left", "h", "pgup", "ctrl+u"};
  keys.filter.keys = {"/", "f"};
  return keys;
}

// Height 30 gives 20 rows, 10 gives 0 and 9 gives 1.
int PageSizeFor(int height) { return height < 10 ? 1 : height - 10; }

widgets::Table BuildAppTable(const SharedApps& apps, int width, int height) {
  // What loading freed goes back first: this thread's heap could not reuse it.
  ::malloc_trim(0);
  // A row is its app's id: its texts come from the app until a result sets its
  // own, and the status columns show their absent text.
  std::vector<widgets::Row> rows(apps->size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i].id = i;

  widgets::Table table(AppColumns());
  table.SetRowBase(kStatusColumn, [apps](size_t id, size_t column) {
    return id < apps->size() ? AppText((*apps)[id], column) : std::string_view();
  });
  table.SetFiltered(true);
  table.SetFocused(true);
  table.SetPageSize(PageSizeFor(height));
  table.SetRows(std::move(rows));
  table.SetTargetWidth(width);
  table.SetKeyMap(AppKeyMap());
  return table;
}

Msg InitTable(const SharedApps& apps, std::function<std::string()> clipboard,
              tui::WindowSizeMsg size) {
  widgets::Table table = BuildAppTable(apps, size.width, size.height);
  table.SetClipboard(std::move(clipboard));
  return InitTableMsg{std::move(table)};
}

void FillAbsentCells(widgets::Row& row, const config::AppView& app) {
  row.cells.reserve(kAppColumns);
  // The app's texts live as long as the table: its row base holds the list.
  while (row.cells.size() < kStatusColumn) row.cells.Borrow(AppText(app, row.cells.size()));
  while (row.cells.size() < kAppColumns) row.cells.Borrow(kUnknown);
}

void SetStatusCells(widgets::Row& row, const config::AppView& app, const StatusCells& cells) {
  FillAbsentCells(row, app);
  row.cells[kStatusColumn] = cells.status;
  if (cells.status_only) return;
  row.cells[kVersionColumn] = cells.version;
  if (cells.updates) row.cells[kUpdatesColumn] = *cells.updates;
  row.cells[kChaosColumn] = cells.chaos;
  row.cells[kChaosVersionColumn] = cells.chaos_version;
  row.cells[kAutoUpdateColumn] = cells.auto_update;
}

std::optional<size_t> VisibleApp(const Model& m, size_t at) {
  const auto& visible = m.table.VisibleIndices();
  if (at >= visible.size()) return std::nullopt;
  const size_t id = m.table.Rows()[visible[at]]->id;
  if (id >= m.apps->size()) return std::nullopt;
  return id;
}

std::optional<size_t> HighlightedApp(const Model& m) {
  return VisibleApp(m, m.table.Highlighted());
}

const RowValues* ValuesOf(const Model& m, size_t id) {
  if (!m.values || id >= m.values->size()) return nullptr;
  return (*m.values)[id].get();
}

void RenderRows(Model& m, const RowPick& pick) {
  const auto& rows = m.table.Rows();
  const auto& visible = m.table.VisibleIndices();
  const size_t n = pick.visible_only ? visible.size() : rows.size();
  std::vector<std::pair<size_t, widgets::Row>> changed;
  std::vector<std::pair<size_t, RowValues>> valued;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = pick.visible_only ? visible[k] : k;
    const widgets::Row& old = *rows[i];
    if (old.id >= m.apps->size()) continue;
    const config::AppView& app = (*m.apps)[old.id];
    if (!pick.app(app)) continue;
    std::optional<StatusCells> cells = pick.cells(app, old);
    if (!cells) continue;
    if (!cells->status_only) {
      RowValues values = std::move(cells->values);
      const RowValues* before = ValuesOf(m, old.id);
      if (!cells->updates) values.updates = before ? before->updates : std::nullopt;  // kept
      if (!before || *before != values) valued.emplace_back(old.id, std::move(values));
    }
    widgets::Row row = old;
    SetStatusCells(row, app, *cells);
    if (row.cells != old.cells) changed.emplace_back(i, std::move(row));
  }
  if (!valued.empty()) {
    auto values =
        m.values ? std::make_shared<RowValueList>(*m.values) : std::make_shared<RowValueList>();
    values->resize(m.apps->size());
    for (auto& [id, value] : valued) {
      (*values)[id] = std::make_shared<const RowValues>(std::move(value));
    }
    m.values = std::move(values);
  }
  if (changed.empty()) return;
  widgets::Table filled = m.table;
  filled.ReplaceRows(std::move(changed));
  m.table = SortAfterResult(m, std::move(filled));
}

void MergeAnswers(Model& m, server::AppStatuses answers,
                  std::shared_ptr<const RecipeVersions> catalogue) {
  // Held by this model alone (made here, never as const): changed in place, not copied;
  // a copy per answer made a round over N servers cost N² map nodes.
  std::shared_ptr<server::AppStatuses> statuses;
  if (m.statuses && m.statuses.use_count() == 1) {
    statuses = std::const_pointer_cast<server::AppStatuses>(std::move(m.statuses));
  } else {
    statuses = m.statuses ? std::make_shared<server::AppStatuses>(*m.statuses)
                          : std::make_shared<server::AppStatuses>();
  }
  for (auto& [server, stacks] : answers) statuses->insert_or_assign(server, std::move(stacks));
  m.statuses = std::move(statuses);
  if (catalogue) m.catalogue = std::move(catalogue);
}

void RenderPollResult(Model& m, const AppsDeployStatusMsg& result) {
  // The recipe whose versions count for each stack the poll's apps have.
  std::unordered_map<const server::DeployedStack*, std::string_view> counted;
  if (result.catalogue) {
    for (size_t id : result.app_ids) {
      if (id >= m.apps->size()) continue;
      const config::AppView& app = (*m.apps)[id];
      if (const auto* stack = FindStack(FindServer(&result.statuses, app), app)) {
        counted.insert_or_assign(stack, app.recipe);
      }
    }
  }
  RowPick pick;
  pick.visible_only = true;
  pick.cells = [&](const config::AppView& app, const widgets::Row&) -> std::optional<StatusCells> {
    const server::DeployedStack* stack = FindStack(FindServer(&result.statuses, app), app);
    const versiontag::NewerVersions* newer = nullptr;
    if (auto recipe = stack ? counted.find(stack) : counted.end(); recipe != counted.end()) {
      newer = &result.catalogue->NewerOf(recipe->second);
    }
    return StatusCellsOf(stack, newer);
  };
  RenderRows(m, pick);
}

void RenderServers(Model& m, const std::function<bool(std::string_view)>& pick_server) {
  RowPick pick;
  pick.app = [&](const config::AppView& app) { return pick_server(app.server); };
  pick.cells = [&m](const config::AppView& app,
                    const widgets::Row& old) -> std::optional<StatusCells> {
    const server::ServerStacks* stacks = FindServer(m.statuses.get(), app);
    StatusCells cells;
    if (stacks) {
      cells = AppStatusCells(app, stacks, m.catalogue.get());
      if (!m.catalogue) cells.updates.reset();  // not counted yet: the cell stays
      // While watching, a deployed stack says how much of it runs.
      if (const server::DeployedStack* stack = FindStack(stacks, app); stack && stack->deployed) {
        cells.values.health = StackHealth(*stack);
        cells.status = HealthText(*cells.values.health);
      }
    } else {
      cells.status = std::string(m.table.Text(old, kStatusColumn));
      cells.status_only = true;  // a marker comes or goes: the rest stays
    }
    if (auto failing = m.watch.failing.find(app.server); failing != m.watch.failing.end()) {
      cells.status = std::string(FailureMarker(failing->second));
      cells.values.health.reset();  // the marker sorts as text
    } else if (!stacks && cells.status.starts_with("⚠")) {
      cells.status = std::string(kUnknown);  // the marker goes with the watch
    }
    return cells;
  };
  RenderRows(m, pick);
}

namespace {

// Distinct servers and recipes of the visible rows, from the apps' groups
// (the groups are of the model's apps). The table has one row per app.
void CountVisible(const Model& m, int& apps, int& servers, int& recipes) {
  const auto& rows = m.table.Rows();
  const auto& visible = m.table.VisibleIndices();
  const AppGroups& g = *m.groups;
  apps = static_cast<int>(visible.size());
  if (visible.size() == rows.size() && rows.size() == g.server.size()) {
    servers = g.num_servers;  // every app shown
    recipes = g.num_recipes;
    return;
  }
  std::vector<unsigned char> seen_server(static_cast<size_t>(g.num_servers));
  std::vector<unsigned char> seen_recipe(static_cast<size_t>(g.num_recipes));
  servers = recipes = 0;
  for (size_t k = 0; k < visible.size(); ++k) {
    const std::optional<size_t> id = VisibleApp(m, k);
    if (!id) continue;
    auto s = static_cast<size_t>(g.server[*id]), r = static_cast<size_t>(g.recipe[*id]);
    servers += !seen_server[s];
    recipes += !seen_recipe[r];
    seen_server[s] = seen_recipe[r] = 1;
    // A wide filter shows every server and recipe long before its last row.
    if (servers == g.num_servers && recipes == g.num_recipes) break;
  }
}

}  // namespace

void UpdateCount(Model& m) {
  if (!m.table.FilterValue().empty()) {
    CountVisible(m, m.num_filtered_apps, m.num_filtered_servers, m.num_filtered_recipes);
  } else {
    m.num_filtered_apps = m.num_apps;
    m.num_filtered_servers = m.num_servers;
    m.num_filtered_recipes = m.num_recipes;
  }
}

}  // namespace ravlin::dashboard
