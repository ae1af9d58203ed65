// The app table: one row per app, nine columns, filtered by domain, server and recipe.
#pragma once

#include <vector>

#include "config/app.h"
#include "dashboard/dashboard.h"
#include "server/app_statuses.h"
#include "tui/tea.h"
#include "widgets/table.h"

namespace ravlin::dashboard {

// The value of a cell that no status has filled yet.
inline constexpr std::string_view kUnknown = "🤷";

// The widget's key map with the dashboard's keys for paging and the filter.
widgets::TableKeyMap AppKeyMap();

// The table for a terminal of width × height cells: page size height − 10.
// Each row's "app" points into the shared list.
widgets::Table BuildAppTable(const appList& apps, int width, int height);

// Page size for a terminal height: the rows left beside the counts line, the
// box and the footers. A terminal too low for the box (below 10 rows) still
// pages, one row at a time.
int PageSizeFor(int height);

// The table for the terminal size the loop measured on standard input, as
// initTableMsg. Runs as a command on a copy of the model.
Msg initTable(const model& m, tui::WindowSizeMsg size);

// Writes a status result into the rows visible now and returns the table.
widgets::Table renderAppsDeployStatus(const model& m, const server::AppStatuses& appStatuses);

}  // namespace ravlin::dashboard
