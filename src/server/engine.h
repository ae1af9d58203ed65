// What ravlin needs of a Docker Engine: system information and the service list.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace ravlin::server {

struct EngineInfo {
  std::string SwarmLocalNodeState;  // Swarm.LocalNodeState
};

struct Service {
  std::map<std::string, std::string> SpecLabels;  // Spec.Labels
};

class EngineClient {
 public:
  virtual ~EngineClient() = default;
  virtual base::Result<EngineInfo> SystemInfo() = 0;
  // GET /services?filters=<filters_json>
  virtual base::Result<std::vector<Service>> ServiceList(const std::string& filters_json) = 0;
  // Ends what is in flight, from any thread: a blocked request returns an error
  // soon after, and so does every later one.
  virtual void Cancel() {}
};

}  // namespace ravlin::server
