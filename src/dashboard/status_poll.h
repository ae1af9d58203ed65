// The status poll started by "s": deployed status and newer versions per app.
#pragma once

#include <string>
#include <vector>

#include "config/app.h"
#include "dashboard/dashboard.h"
#include "dashboard/settings.h"

namespace ravlin::dashboard {

// Runs on the poll's own thread over copies of the visible rows' apps (taken on
// the event loop); answers appsDeployStatusMsg, or errorMsg with the first error.
Msg getAppsDeployStatus(std::vector<config::App> apps, const PollSettings& settings);

// The "updates" text for a deployed version against the recipe's catalogue
// versions: the number of newer ones, "✅" for none, "🤷" when the deployed
// version does not parse. Unparsable catalogue versions count neither way.
std::string CountUpdates(const std::string& deployed, const std::vector<std::string>& versions);

}  // namespace ravlin::dashboard
