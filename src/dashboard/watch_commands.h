// The live view's commands: one server's answer over its kept connection, and
// the reads of the catalogue. Each runs on a thread of the loop and answers one
// message; a stop (the loop ending) cuts it short.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dashboard/model.h"
#include "server/connection_pool.h"

namespace ravlin::dashboard {

// The server's stacks over its kept client, and the reasons of the short ones
// among the stacks `shown` has for it (null: every stack): WatchAnswerMsg.
Cmd AskServer(std::shared_ptr<server::ConnectionPool> connections, std::string server,
              int generation, int round, std::shared_ptr<const StacksByServer> shown = nullptr);

// The cache file's catalogue, for the recipes of apps: WatchCatalogueMsg.
Cmd ReadCatalogueCache(std::shared_ptr<const PollSettings> settings, SharedApps apps, int seq);

// The whole read (freshness check, web or cache file): WatchCatalogueMsg. An
// unreachable web writes its two log lines only when the read before was not
// offline too: once per outage.
Cmd ReadCatalogue(std::shared_ptr<const PollSettings> settings, SharedApps apps, int seq,
                  bool was_offline);

// Closes every kept connection: WatchClosedMsg.
Cmd CloseConnections(std::shared_ptr<server::ConnectionPool> connections);

}  // namespace ravlin::dashboard
