#include "dashboard/app_table.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "dashboard/sort.h"
#include "dashboard/watch_status.h"
#include "sys/parallel.h"

namespace ravlin::dashboard {
namespace {

widgets::Row AppRow(const config::App& app, size_t id) {
  widgets::Row row{id, {}};
  row.cells.reserve(kAppColumns);
  row.cells.push_back(app.domain);
  row.cells.push_back(app.server);
  row.cells.push_back(app.recipe);
  row.cells.resize(kAppColumns, std::string(kUnknown));
  return row;
}

std::string CellOf(const widgets::Row& row, size_t column) {
  return column < row.cells.size() ? row.cells[column] : std::string(kUnknown);
}

}  // namespace

std::vector<widgets::Column> AppColumns() {
  return {
      {"Domain", 2, true},  {"Server", 1, true},         {"Recipe", 1, true},
      {"Status", 1, false}, {"Version", 2, false},       {"Updates", 2, false},
      {"Chaos", 1, false},  {"Chaos version", 2, false}, {"Auto-update", 1, false},
  };
}

widgets::TableKeyMap AppKeyMap() {
  widgets::TableKeyMap keys;  // the descriptions stay the widget's
  keys.page_down.keys = {"right", "l", "pgdown", "ctrl+d"};
  keys.page_up.keys = {"left", "h", "pgup", "ctrl+u"};
  keys.filter.keys = {"/", "f"};
  return keys;
}

int PageSizeFor(int height) { return height < 10 ? 1 : height - 10; }

widgets::Table BuildAppTable(const AppList& apps, int width, int height) {
  // In slices on a few threads: the time goes to reading the records and to
  // the first touch of fresh memory, and both overlap well.
  constexpr size_t kSlice = 2048;
  std::vector<widgets::Row> rows(apps->size());
  sys::ForEachParallel((rows.size() + kSlice - 1) / kSlice, [&](size_t slice) {
    const size_t end = std::min(rows.size(), (slice + 1) * kSlice);
    for (size_t i = slice * kSlice; i < end; ++i) rows[i] = AppRow((*apps)[i], i);
  });

  widgets::Table table(AppColumns());
  table.SetFiltered(true);
  table.SetFocused(true);
  table.SetPageSize(PageSizeFor(height));
  table.SetRows(std::move(rows));
  table.SetTargetWidth(width);
  table.SetKeyMap(AppKeyMap());
  return table;
}

Msg InitTable(const AppList& apps, std::function<std::string()> clipboard,
              tui::WindowSizeMsg size) {
  widgets::Table table = BuildAppTable(apps, size.width, size.height);
  table.SetClipboard(std::move(clipboard));
  return InitTableMsg{std::move(table)};
}

void SetStatusCells(widgets::Row& row, const StatusCells& cells) {
  row.cells.resize(kAppColumns, std::string(kUnknown));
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
    const config::App& app = (*m.apps)[old.id];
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
    SetStatusCells(row, *cells);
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
  std::unordered_map<const server::DeployedStack*, const std::string*> counted;
  if (result.catalogue) {
    for (size_t id : result.app_ids) {
      if (id >= m.apps->size()) continue;
      const config::App& app = (*m.apps)[id];
      if (const auto* stack = FindStack(FindServer(&result.statuses, app), app)) {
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
      cells.status = CellOf(old, kStatusColumn);
      cells.status_only = true;  // a marker comes or goes: the rest stays
    }
    if (auto failing = m.watch.failing.find(app.server); failing != m.watch.failing.end()) {
      cells.status = std::string(FailureMarker(failing->second));
    } else if (!stacks && cells.status.starts_with("⚠")) {
      cells.status = std::string(kUnknown);  // the marker goes with the watch
    }
    return cells;
  };
  RenderRows(m, pick);
}

}  // namespace ravlin::dashboard
