#include "dashboard/status_poll.h"

namespace ravlin::dashboard {

Msg getAppsDeployStatus(std::vector<config::App> apps) {
  // Not wired in yet: the poll (GetAppStatuses, ReadRecipeCatalogue and the
  // count of newer versions) comes with the server and catalogue modules.
  // Until then a poll answers an empty status map.
  (void)apps;
  return appsDeployStatusMsg{};
}

}  // namespace ravlin::dashboard
