#include "dashboard/app_table.h"

#include <algorithm>

#include "sys/parallel.h"

namespace ravlin::dashboard {
namespace {

std::vector<widgets::Column> AppColumns() {
  return {
      {"Domain", 2, true},  {"Server", 1, true},         {"Recipe", 1, true},
      {"Status", 1, false}, {"Version", 2, false},       {"Updates", 2, false},
      {"Chaos", 1, false},  {"Chaos version", 2, false}, {"Auto-update", 1, false},
  };
}

widgets::Row AppRow(const config::App& app, size_t id) {
  widgets::Row row{id, {}};
  row.cells.reserve(kAppColumns);
  row.cells.push_back(app.Domain);
  row.cells.push_back(app.Server);
  row.cells.push_back(app.Recipe);
  row.cells.resize(kAppColumns, std::string(kUnknown));
  return row;
}

std::string OrUnknown(const std::string& text) {
  return text.empty() ? std::string(kUnknown) : text;
}

}  // namespace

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

Msg initTable(const model& m, tui::WindowSizeMsg size) {
  return initTableMsg{BuildAppTable(m.apps, size.width, size.height)};
}

widgets::Table renderAppsDeployStatus(const model& m, const server::AppStatuses& appStatuses) {
  static const server::DeployedStack kNotDeployed;  // every text empty
  const auto& rows = m.table.Rows();
  const auto& visible = m.table.VisibleIndices();
  std::vector<std::pair<size_t, widgets::Row>> changed;
  changed.reserve(visible.size());
  for (size_t i : visible) {
    const widgets::Row& old = *rows[i];
    if (old.id >= m.apps->size()) continue;
    auto found = appStatuses.find((*m.apps)[old.id].StackName());
    const auto& stack = found == appStatuses.end() ? kNotDeployed : found->second;
    auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };

    widgets::Row row = old;
    row.cells.resize(kAppColumns);
    row.cells[kStatusColumn] = OrUnknown(text(stack.status));
    if (!stack.version.empty()) {
      row.cells[kVersionColumn] = stack.version;
      row.cells[kUpdatesColumn] = text(stack.updates);
    } else {
      row.cells[kVersionColumn] = std::string(kUnknown);
    }
    row.cells[kChaosColumn] = OrUnknown(text(stack.chaos));
    row.cells[kChaosVersionColumn] = OrUnknown(text(stack.chaos_version));
    row.cells[kAutoUpdateColumn] = OrUnknown(stack.auto_update);
    changed.emplace_back(i, std::move(row));
  }
  widgets::Table table = m.table;
  table.ReplaceRows(std::move(changed));
  return table;
}

}  // namespace ravlin::dashboard
