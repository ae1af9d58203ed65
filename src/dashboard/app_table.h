// The app table: one row per app, nine columns, filtered by domain, server and recipe;
// and the one road from what the servers answered to its rows (one merge, one render).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app.h"
#include "dashboard/columns.h"
#include "dashboard/model.h"
#include "dashboard/status_cells.h"
#include "server/app_statuses.h"
#include "tui/messages.h"
#include "widgets/table.h"

namespace ravlin::dashboard {

// The nine columns with their titles, flex factors and whether they filter.
std::vector<widgets::Column> AppColumns();

// The widget's key map with the dashboard's keys for paging and the filter.
widgets::TableKeyMap AppKeyMap();

// The table for a terminal of width × height cells: page size height − 10.
// A row's id is the position of its app in `apps`.
widgets::Table BuildAppTable(const SharedApps& apps, int width, int height);

// Page size for a terminal height: the rows left beside the counts line, the
// box and the footers. A terminal too low for the box (below 10 rows) still
// pages, one row at a time.
int PageSizeFor(int height);

// The table for the terminal size the loop measured on standard input, as
// initTableMsg, its paste reading from `clipboard`. Runs as a command.
Msg InitTable(const SharedApps& apps, std::function<std::string()> clipboard,
              tui::WindowSizeMsg size);

// The app of the visible row at `at` (an index into the visible rows, over all
// pages), as a position in the model's apps; none past the visible rows.
std::optional<size_t> VisibleApp(const Model& m, size_t at);

// The app of the highlighted row (a position in the model's apps); none when
// no row is highlighted.
std::optional<size_t> HighlightedApp(const Model& m);

// The values of app `id`'s row; null while nothing is known.
const RowValues* ValuesOf(const Model& m, size_t id);

// The rows one render rewrites, and the cells each takes.
struct RowPick {
  bool visible_only = false;  // else every row, hidden ones too
  // Whether the row of this app is rewritten.
  std::function<bool(const config::AppView&)> app = [](const config::AppView&) { return true; };
  // The row's cells for its app, given the row as it is; none: the row stays.
  std::function<std::optional<StatusCells>(const config::AppView&, const widgets::Row&)> cells;
};

// The one road from what the model knows to its rows: the rows `pick` takes get
// their cells, only the changed ones are new (every other copy of the model keeps
// the rows it had), and sorted rows are sorted again when the sorted column changed.
void RenderRows(Model& m, const RowPick& pick);

// The answers' servers replace theirs in what the model keeps (the others stay),
// and a catalogue read, when there is one, replaces the last.
void MergeAnswers(Model& m, server::AppStatuses answers,
                  std::shared_ptr<const RecipeVersions> catalogue = nullptr);

// A poll's result in the rows visible now, each from its own server's stack in
// the result. A row's Updates counts when an app the poll answers for has the
// row's server and stack name (the last such app's recipe counts).
void RenderPollResult(Model& m, const AppsDeployStatusMsg& result);

// The rows of the servers `pick` takes, hidden ones too, from each server's
// newest answer and the newest catalogue read (a server never answered keeps its
// cells); a failing server's Status cell is its marker.
void RenderServers(Model& m, const std::function<bool(std::string_view)>& pick);

// "o" and "O". "O" acts only while a column is sorted.
void StepSortColumn(Model& m);
void TurnSortDirection(Model& m);

// The model's sort put on its table: the rows in order, the highlight on the
// row it was on, the sorted column's title ending in its mark. For a new table
// and after the sort changed.
void ApplySort(Model& m);

// `filled`, the model's table with a result written into it, sorted again when
// the result changed a cell of the sorted column.
widgets::Table SortAfterResult(const Model& m, widgets::Table filled);

// The counts line follows the filter: all apps while the filter text is empty.
void UpdateCount(Model& m);

// A row of `app` with its status cells set; a cell the cells leave out keeps its text.
void SetStatusCells(widgets::Row& row, const config::AppView& app, const StatusCells& cells);

// A text in every column of a row of `app` (a row of none has the app's, the
// status ones "🤷"): a row about to have its cells set.
void FillAbsentCells(widgets::Row& row, const config::AppView& app);

}  // namespace ravlin::dashboard
