// One server's query for the services of every deployed Swarm stack.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/engine.h"

namespace ravlin::stack {

// The result of one server's query: the services in the Engine's order, or the error.
struct StackStatus {
  std::vector<engine::Service> Services;
  std::optional<base::Error> Err;
};

// The service filter: the label "com.docker.stack.namespace" is present, whatever its value.
std::string getAllStacksFilter();

// The service list of cl with that filter. contextName (the server) plays no part in the query.
StackStatus GetAllDeployedServices(engine::Client& cl, const std::string& contextName);

}  // namespace ravlin::stack
