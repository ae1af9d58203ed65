// The app table: one row per app, nine columns, filtered by domain, server and recipe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app.h"
#include "dashboard/dashboard.h"
#include "dashboard/status_cells.h"
#include "tui/messages.h"
#include "widgets/table.h"

namespace ravlin::dashboard {

// The table's columns, in order: a row's cells follow them.
enum AppColumn : std::size_t {
  kDomainColumn,
  kServerColumn,
  kRecipeColumn,
  kStatusColumn,
  kVersionColumn,
  kUpdatesColumn,
  kChaosColumn,
  kChaosVersionColumn,
  kAutoUpdateColumn,
  kAppColumns,  // their number
};

// The nine columns with their titles, flex factors and whether they filter.
std::vector<widgets::Column> AppColumns();

// The widget's key map with the dashboard's keys for paging and the filter.
widgets::TableKeyMap AppKeyMap();

// The table for a terminal of width × height cells: page size height − 10.
// A row's id is the position of its app in `apps`.
widgets::Table BuildAppTable(const AppList& apps, int width, int height);

// Page size for a terminal height: the rows left beside the counts line, the
// box and the footers. A terminal too low for the box (below 10 rows) still
// pages, one row at a time.
int PageSizeFor(int height);

// The table for the terminal size the loop measured on standard input, as
// initTableMsg, its paste reading from `clipboard`. Runs as a command.
Msg InitTable(const AppList& apps, std::function<std::string()> clipboard, tui::WindowSizeMsg size);

// The table with a status result in the rows visible now, each from its own
// server's stacks; `m`'s own table, and every other copy of it, keeps the rows it
// had. A row's Updates counts when an app the poll answers for has the row's
// server and stack name (the last such app's recipe counts).
widgets::Table RenderAppsDeployStatus(const Model& m, const AppsDeployStatusMsg& result);

// A row with its status cells set.
void SetStatusCells(widgets::Row& row, const StatusCells& cells);

}  // namespace ravlin::dashboard
