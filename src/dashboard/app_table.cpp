#include "dashboard/app_table.h"

namespace ravlin::dashboard {
namespace {

std::vector<widgets::Column> AppColumns() {
  return {
      {"domain", "Domain", 2, true},
      {"server", "Server", 1, true},
      {"recipe", "Recipe", 1, true},
      {"status", "Status", 1, false},
      {"version", "Version", 2, false},
      {"updates", "Updates", 2, false},
      {"chaos", "Chaos", 1, false},
      {"chaos-version", "Chaos version", 2, false},
      {"auto-update", "Auto-update", 1, false},
  };
}

const widgets::RowData::Keys& RowKeys() {
  static const widgets::RowData::Keys kKeys = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"domain", "server", "recipe", "status", "version", "updates",
                               "chaos", "chaos-version", "auto-update", "app"});
  return kKeys;
}

widgets::Row AppRow(const appList& apps, size_t i) {
  const config::App& app = (*apps)[i];
  const std::string unknown(kUnknown);
  std::vector<widgets::RowValue> values = {app.Domain, app.Server, app.Recipe, unknown, unknown,
                                           unknown,    unknown,    unknown,    unknown};
  // Shares ownership of the whole list and points at its record: no copy.
  values.emplace_back(std::shared_ptr<const config::App>(apps, &app));
  return std::make_shared<widgets::RowData>(RowKeys(), std::move(values));
}

std::string OrUnknown(const std::string& text) {
  return text.empty() ? std::string(kUnknown) : text;
}

}  // namespace

widgets::TableKeyMap AppKeyMap() {
  widgets::TableKeyMap keys;  // the descriptions stay the widget's
  keys.pageDown.keys = {"right", "l", "pgdown", "ctrl+d"};
  keys.pageUp.keys = {"left", "h", "pgup", "ctrl+u"};
  keys.filter.keys = {"/", "f"};
  return keys;
}

int PageSizeFor(int height) { return height < 10 ? 1 : height - 10; }

widgets::Table BuildAppTable(const appList& apps, int width, int height) {
  std::vector<widgets::Row> rows;
  rows.reserve(apps->size());
  for (size_t i = 0; i < apps->size(); ++i) rows.push_back(AppRow(apps, i));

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
  for (size_t i : m.table.VisibleIndices()) {
    widgets::RowData& row = *rows[i];
    auto app = row.App("app");
    if (!app) continue;
    auto found = appStatuses.find(app->StackName());
    const auto& stack = found == appStatuses.end() ? kNotDeployed : found->second;
    auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };

    row.Set("status", OrUnknown(text(stack.status)));
    if (!stack.version.empty()) {
      row.Set("version", stack.version);
      row.Set("updates", text(stack.updates));
    } else {
      row.Set("version", std::string(kUnknown));
    }
    row.Set("chaos", OrUnknown(text(stack.chaos)));
    row.Set("chaos-version", OrUnknown(text(stack.chaos_version)));
    row.Set("auto-update", OrUnknown(stack.auto_update));
  }
  return m.table;
}

}  // namespace ravlin::dashboard
