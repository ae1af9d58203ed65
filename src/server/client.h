// A Docker Engine client per server, found through the Docker CLI context store.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "server/engine.h"

namespace ravlin::client {

// The client for a server name ("default": the local Engine socket), after a
// system-information request and the swarm check.
base::Result<std::shared_ptr<engine::Client>> New(const std::string& serverName);

}  // namespace ravlin::client
