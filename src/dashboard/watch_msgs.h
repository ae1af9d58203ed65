// The live view's messages: the round's timer, each server's answer, each read
// of the catalogue, and the end of closing the kept connections.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "dashboard/health_round.h"
#include "dashboard/status_cells.h"
#include "dashboard/watch_round.h"
#include "server/app_statuses.h"

namespace ravlin::dashboard {

// A round is due (the interval ended, or "w" or "s" asked for one now).
struct WatchTickMsg {
  WatchTime time{};
  int generation = 0;
};

// One server's answer to a round of the watch, made when it came in.
struct WatchAnswerMsg {
  int generation = 0;
  int round = 0;
  std::string server;
  base::Result<server::ServerStacks> stacks = server::ServerStacks();
  WatchTime time{};
  ServerReasons reasons = {};  // of its short services, when it answered
  // Of the pool after the use: servers dialled at each use, and how many it keeps.
  std::size_t unkept = 0;
  std::size_t kept_bound = 0;
};

// A read of the catalogue for the watch: of the cache file alone (the counts
// until the web answers), or the whole read with its freshness check.
struct WatchCatalogueMsg {
  int seq = 0;
  bool full_read = false;
  base::Result<std::shared_ptr<const RecipeVersions>> read =
      std::shared_ptr<const RecipeVersions>();
  bool offline = false;  // the web could not be reached: the cache file was read
  WatchTime time{};
};

// The kept connections are closed ("w" turned the watch off).
struct WatchClosedMsg {};

}  // namespace ravlin::dashboard
