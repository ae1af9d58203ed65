// The dashboard: its model, its messages, and Init, Update and View for the
// event loop. Update and View are pure; time, sizes and results arrive as messages.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "config/app.h"
#include "dashboard/alerts.h"
#include "dashboard/counts.h"
#include "dashboard/screen.h"
#include "dashboard/settings.h"
#include "dashboard/sort.h"
#include "dashboard/status_cells.h"
#include "dashboard/watch_msgs.h"
#include "dashboard/watch_round.h"
#include "server/app_statuses.h"
#include "tui/messages.h"
#include "tui/settings.h"
#include "widgets/spinner.h"
#include "widgets/table.h"
#include "widgets/textinput.h"

namespace ravlin::server {
class ConnectionPool;
}

namespace ravlin::dashboard {

// A status poll's result: the stacks of every server asked, the apps it answers
// for (positions in the model's apps) and the catalogue versions of their recipes.
struct AppsDeployStatusMsg {
  server::AppStatuses statuses = {};
  std::vector<size_t> app_ids = {};
  std::shared_ptr<const RecipeVersions> catalogue = {};
};

// The finished app table.
struct InitTableMsg {
  widgets::Table table;
};

// A status poll's failure.
struct ErrorMsg {
  base::Error err;
};

// A line of the levelled logger in its terminal form, written while the
// dashboard owns the terminal: drawn below the footer instead of over the screen.
struct LogLineMsg {
  std::string line;
};

using Msg =
    std::variant<tui::KeyMsg, tui::WindowSizeMsg, tui::InputSizeMsg, widgets::SpinnerTickMsg,
                 widgets::BlinkMsg, widgets::PasteMsg, AppsDeployStatusMsg, InitTableMsg, ErrorMsg,
                 LogLineMsg, WatchTickMsg, WatchAnswerMsg, WatchCatalogueMsg, WatchClosedMsg>;
using Cmd = tui::Cmd<Msg>;

// Every app, set at start-up and never changed: shared by the model's copies.
// A table row's id is the position of its app here.
using AppList = std::shared_ptr<const std::vector<config::App>>;

struct Model {
  AppList apps = std::make_shared<const std::vector<config::App>>();
  int num_apps = 0;
  int num_servers = 0;
  int num_recipes = 0;
  int num_filtered_apps = 0;
  int num_filtered_servers = 0;
  int num_filtered_recipes = 0;
  widgets::Table table;
  widgets::Spinner spinner;
  bool polling_status = false;
  std::optional<ErrorMsg> err;
  std::vector<std::string> log_lines;  // the newest kMaxLogLines, oldest first
  // Every app's server and recipe as small numbers, worked out once for all copies.
  std::shared_ptr<const AppGroups> groups = std::make_shared<const AppGroups>();
  std::shared_ptr<const PollSettings> settings = std::make_shared<PollSettings>();
  // The terminal's size from the last window-size message; 0 while unknown.
  int width = 0;
  int height = 0;
  // What is over the table (the help, a detail box): it takes every key until
  // closed. The keys' routing reads it (dashboard/keys.h).
  Screen screen;
  // What the servers answered: each server's newest answer (servers not in a
  // result keep theirs), and the newest catalogue read. Null before any answer.
  std::shared_ptr<const server::AppStatuses> statuses;
  std::shared_ptr<const RecipeVersions> catalogue;
  // What the rows' cells hold besides their texts (the sort reads these).
  std::shared_ptr<const RowValueList> values;
  // Where the filter's paste reads from: the system clipboard, handed in by Run.
  std::function<std::string()> clipboard;
  // The rows' order: the configured one until "o".
  SortOrder sort;
  // The live view ("w"), and the Engine clients it keeps open between rounds
  // (one set, shared by the model's copies; only commands use it).
  WatchState watch;
  std::shared_ptr<server::ConnectionPool> connections;
  // Why the short services of each server fall short, from its newest answer
  // while watching; and the alerts ("a").
  std::shared_ptr<const std::map<std::string, ServerReasons>> reasons;
  std::shared_ptr<const StacksByServer> shown_stacks;  // made when the watch first starts
  Alerts alerts;
};

inline constexpr std::string_view kVersionFooter = "ravlin v0.1.0";

// How many log lines the model keeps, and the cells of each it keeps (outside
// text: a reason phrase, a curl error).
inline constexpr size_t kMaxLogLines = 8;
inline constexpr int kMaxLogLineWidth = 1000;

// The first model: every count for all apps (the apps grouped once, here), an
// empty table, the spinner.
Model InitialModel(std::vector<config::App> apps, PollSettings settings = {});

// Starts the spinner. The table is built once the loop has measured the
// terminal: Update answers the InputSizeMsg with the table build, or with the
// fatal exit when standard input is no terminal.
Cmd Init(const Model& m);
std::pair<Model, Cmd> Update(Model m, Msg msg);
std::string View(const Model& m);

// The counts line follows the filter: all apps while the filter text is empty.
void UpdateCount(Model& m);

// Runs the dashboard on the terminal's alternate screen until the user quits;
// `terminal` gives the colour profile and where the clipboard tools are found.
// While it runs, lines of the levelled logger bound for a terminal reach the
// view as LogLineMsg. Gives the exit status for main: 0, or 1 after a fatal
// line (a failing event loop: "oops, ravlin exploded: %s"). Every thread it
// started has been joined by then.
int Run(std::vector<config::App> apps, PollSettings settings, tui::TerminalSettings terminal);

}  // namespace ravlin::dashboard
