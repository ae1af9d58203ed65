// The deployed status of the stacks on the servers of a list of apps, read from service labels.
// Part of the config package's interface; it lives here because it needs the server module.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/app.h"

namespace ravlin::config {

// Stack name to its entry: "status", "version", "chaos", "chaosVersion", "autoUpdate".
using AppStatusMap = std::map<std::string, std::map<std::string, std::string>>;

// Asks every distinct Server of apps for its deployed stacks. Clients are made one server
// after another on the calling thread; the service lists are fetched in parallel. The first
// error, of a client or of a service list, ends the call.
base::Result<AppStatusMap> GetAppStatuses(const std::vector<App>& apps);

// The map as the debug line prints it: map[stack:map[key:value ...] ...].
std::string FormatAppStatusMap(const AppStatusMap& statuses);

}  // namespace ravlin::config
