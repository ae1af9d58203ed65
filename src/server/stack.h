// One server's query for the services of every deployed Swarm stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/engine.h"

namespace ravlin::server {

// The label every service of a Swarm stack carries, with the stack's name.
inline constexpr const char* kStackNamespaceLabel = "com.docker.stack.namespace";
// A stack's own labels: tessaly.<stack>.<field>, these fields alone are read.
inline constexpr std::string_view kStackLabelPrefix = "tessaly.";
inline constexpr std::string_view kStackLabelFields[] = {"version", "chaos", "chaos-version",
                                                         "autoupdate"};

// The service filter: the label "com.docker.stack.namespace" is present, whatever its value.
std::string GetAllStacksFilter();

// The service list of cl with that filter, in the Engine's order.
base::Result<std::vector<Service>> GetAllDeployedServices(EngineClient& cl);

}  // namespace ravlin::server
