// Counting the distinct servers and recipes of a list of apps.
#pragma once

#include <span>
#include <vector>

#include "config/app.h"

namespace ravlin::dashboard {

// Every app's server and recipe as small numbers (in `apps` order), so that
// counting the filtered apps on each key press reads no records.
struct AppGroups {
  std::vector<int> server;
  std::vector<int> recipe;
  int num_servers = 0;
  int num_recipes = 0;
};

// Numbers in order of first appearance; distinct means a distinct Server or
// Recipe text (exact comparison; "" counts).
AppGroups GroupApps(std::span<const config::AppView> apps);

}  // namespace ravlin::dashboard
