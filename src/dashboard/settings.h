// What a status poll needs besides the apps: how to reach the servers and the
// catalogue. Built once by main from the environment.
#pragma once

#include "catalogue/settings.h"
#include "server/client.h"

namespace ravlin::dashboard {

struct PollSettings {
  server::Settings server;
  catalogue::Settings catalogue;
};

}  // namespace ravlin::dashboard
