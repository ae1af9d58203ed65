#include "dashboard/app_table.h"

#include <malloc.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "sys/parallel.h"

namespace ravlin::dashboard {
namespace {

// The row's texts are the app's own, kept alive by the list: no copies.
widgets::Row AppRow(const config::App& app, size_t id, const AppList& apps) {
  widgets::Row row{id, {}};
  row.cells.Borrow(app.domain, apps);
  row.cells.Borrow(app.server);
  row.cells.Borrow(app.recipe);
  while (row.cells.size() < kAppColumns) row.cells.Borrow(kUnknown);
  return row;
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
  // What loading freed goes back first: this thread's heap could not reuse it.
  ::malloc_trim(0);
  std::vector<widgets::Row> rows(apps->size());
  sys::ForEachParallel((rows.size() + kSlice - 1) / kSlice, [&](size_t slice) {
    const size_t end = std::min(rows.size(), (slice + 1) * kSlice);
    for (size_t i = slice * kSlice; i < end; ++i) rows[i] = AppRow((*apps)[i], i, apps);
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
  row.cells.resize(kAppColumns);
  row.cells[kStatusColumn] = cells.status;
  row.cells[kVersionColumn] = cells.version;
  if (cells.updates) row.cells[kUpdatesColumn] = *cells.updates;
  row.cells[kChaosColumn] = cells.chaos;
  row.cells[kChaosVersionColumn] = cells.chaos_version;
  row.cells[kAutoUpdateColumn] = cells.auto_update;
}

widgets::Table RenderAppsDeployStatus(const Model& m, const AppsDeployStatusMsg& result) {
  auto stack_of = [&](const config::App& app) -> const server::DeployedStack* {
    auto server = result.statuses.find(app.server);
    if (server == result.statuses.end()) return nullptr;
    auto found = server->second.find(app.StackName());
    return found == server->second.end() ? nullptr : &found->second;
  };
  // The recipe whose versions count for each stack the poll's apps have.
  std::unordered_map<const server::DeployedStack*, const std::string*> counted;
  if (result.catalogue) {
    for (size_t id : result.app_ids) {
      if (id >= m.apps->size()) continue;
      const config::App& app = (*m.apps)[id];
      if (const auto* stack = stack_of(app)) counted.insert_or_assign(stack, &app.recipe);
    }
  }

  const auto& rows = m.table.Rows();
  const auto& visible = m.table.VisibleIndices();
  std::vector<std::pair<size_t, widgets::Row>> changed;
  changed.reserve(visible.size());
  for (size_t i : visible) {
    const widgets::Row& old = *rows[i];
    if (old.id >= m.apps->size()) continue;
    const server::DeployedStack* stack = stack_of((*m.apps)[old.id]);
    const versiontag::NewerVersions* newer = nullptr;
    if (auto recipe = stack ? counted.find(stack) : counted.end(); recipe != counted.end()) {
      newer = &result.catalogue->NewerOf(*recipe->second);
    }

    widgets::Row row = old;
    SetStatusCells(row, StatusCellsOf(stack, newer));
    changed.emplace_back(i, std::move(row));
  }
  widgets::Table table = m.table;
  table.ReplaceRows(std::move(changed));
  return table;
}

}  // namespace ravlin::dashboard
