// The deployed status of the stacks on the servers of a list of apps, read from
// the labels of their services.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/app.h"
#include "server/client.h"

namespace ravlin::server {

// One deployed stack, from the labels of the service that speaks for it.
struct DeployedStack {
  std::optional<std::string> status = {};         // "deployed" on the first entry of a stack
  std::string version = {};                       // tessaly.<stack>.version
  std::optional<std::string> chaos = {};          // tessaly.<stack>.chaos
  std::optional<std::string> chaos_version = {};  // tessaly.<stack>.chaos-version
  std::string auto_update = {};                   // tessaly.<stack>.autoupdate, else "false"
  std::optional<std::string> updates = {};        // newer catalogue versions; set by the poll
  bool operator==(const DeployedStack&) const = default;
};

// Stack name to its deployed stack.
using AppStatuses = std::map<std::string, DeployedStack>;

// Asks every distinct Server of apps for its deployed stacks. Clients are made
// one server after another on the calling thread; the service lists are fetched
// in parallel. The first error, of a client or of a service list, ends the call.
base::Result<AppStatuses> GetAppStatuses(const std::vector<config::App>& apps,
                                         const Settings& settings);

// The statuses as the debug line prints them:
// `web: status="deployed" version="1.2.0" autoUpdate="false"; solo: ...`.
std::string FormatAppStatuses(const AppStatuses& statuses);

}  // namespace ravlin::server
