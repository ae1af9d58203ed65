// Reading the Engine's JSON answers as they arrive, keeping only what the callers
// use. Member names match in any case; of several, the last one counts, as a
// decoder that assigns each member in turn leaves it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/engine.h"
#include "server/engine_json.h"

namespace ravlin::server {

// Swarm.LocalNodeState of the system information. server names the answer's
// sender in the errors of a limit passed.
base::Result<EngineInfo> DecodeInfo(BodySource& body, std::string_view server);
// Spec.Labels of every service, in the answer's order.
base::Result<std::vector<Service>> DecodeServices(BodySource& body, std::string_view server);
// The "message" of an error answer, else the body itself.
std::string ErrorMessage(const std::string& body);

}  // namespace ravlin::server
