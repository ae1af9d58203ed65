// Counting the distinct servers and recipes of a list of apps.
#pragma once

#include <vector>

#include "config/app.h"

namespace ravlin::dashboard {

struct ServerRecipeCounts {
  int servers = 0;
  int recipes = 0;
};

// The numbers of distinct Server and Recipe texts (exact comparison; "" counts).
ServerRecipeCounts getNumServersAndRecipes(const std::vector<config::App>& apps);

}  // namespace ravlin::dashboard
