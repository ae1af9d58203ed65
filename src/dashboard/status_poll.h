// The status poll started by "s": deployed status and newer versions per app.
#pragma once

#include <vector>

#include "config/app.h"
#include "dashboard/dashboard.h"

namespace ravlin::dashboard {

// Runs on the poll's own thread over copies of the visible rows' apps (taken on
// the event loop); answers appsDeployStatusMsg, or errorMsg with the first error.
Msg getAppsDeployStatus(std::vector<config::App> apps);

}  // namespace ravlin::dashboard
