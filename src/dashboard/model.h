// The dashboard's model: every app, the table and what is over it, what the
// servers and the catalogue answered, the live view's state. Update changes a
// copy of it; the copies share what never changes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app.h"
#include "dashboard/alerts.h"
#include "dashboard/counts.h"
#include "dashboard/health_round.h"
#include "dashboard/log_follow.h"
#include "dashboard/log_view.h"
#include "dashboard/messages.h"
#include "dashboard/screen.h"
#include "dashboard/settings.h"
#include "dashboard/sort.h"
#include "dashboard/status_cells.h"
#include "dashboard/watch_round.h"
#include "server/app_statuses.h"
#include "widgets/spinner.h"
#include "widgets/table.h"

namespace ravlin::server {
class ConnectionPool;
}

namespace ravlin::dashboard {

// Every app, set at start-up and never changed: shared by the model's copies.
// A table row's id is the position of its app here.
using SharedApps = std::shared_ptr<const config::AppList>;
// Server name to why its short services fall short.
using ReasonsByServer = std::map<std::string, ServerReasons, std::less<>>;

struct Model {
  SharedApps apps = std::make_shared<const config::AppList>();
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
  // The open log view and its follower (a client of its own, shared by the
  // model's copies; only commands and Close use it); none while closed. Each
  // view opened gets the next number: a closed one's batches are dropped.
  std::optional<LogView> logs;
  std::shared_ptr<LogFollower> log_follower;
  int log_views_opened = 0;
  // Why the short services of each server fall short, from its newest answer
  // while watching; and the alerts ("a").
  std::shared_ptr<const ReasonsByServer> reasons;
  std::shared_ptr<const StacksByServer> shown_stacks;  // made when the watch first starts
  Alerts alerts;
};

// How many log lines the model keeps, and the cells of each it keeps (outside
// text: a reason phrase, a curl error).
inline constexpr size_t kMaxLogLines = 8;
inline constexpr int kMaxLogLineWidth = 1000;

}  // namespace ravlin::dashboard
