// What a status poll needs besides the apps: how to reach the servers and the
// catalogue; and the home folder of the paths the dashboard shows. Built once
// by main from the environment.
#pragma once

#include <string>

#include "catalogue/settings.h"
#include "server/client.h"

namespace ravlin::dashboard {

struct PollSettings {
  server::Settings server;
  catalogue::Settings catalogue;
  std::string home;  // HOME, written "~" in the paths the dashboard shows
};

}  // namespace ravlin::dashboard
