// One server's query for the services of every deployed Swarm stack.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/engine.h"

namespace ravlin::server {

// The result of one server's query: the services in the Engine's order, or the error.
struct StackStatus {
  std::vector<Service> Services;
  std::optional<base::Error> Err;
};

// The service filter: the label "com.docker.stack.namespace" is present, whatever its value.
std::string getAllStacksFilter();

// The service list of cl with that filter. contextName (the server) plays no part in the query.
StackStatus GetAllDeployedServices(EngineClient& cl, const std::string& contextName);

}  // namespace ravlin::server
