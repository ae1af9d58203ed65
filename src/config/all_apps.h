// Every configured app, sorted, and the counts shown above the table.
#pragma once

#include <vector>

#include "base/error.h"
#include "config/app.h"

namespace ravlin::config {

// All apps of every server under SERVERS_DIR, sorted by ByName; errors as
// "getApps: %s".
base::Result<std::vector<App>> getApps();

struct ServerRecipeCounts {
  int servers = 0;
  int recipes = 0;
};

// The numbers of distinct Server and Recipe texts (exact comparison; "" counts).
ServerRecipeCounts getNumServersAndRecipes(const std::vector<App>& apps);

}  // namespace ravlin::config
