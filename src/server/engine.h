// What ravlin needs of a Docker Engine: system information and the service list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ravlin::server {

struct EngineInfo {
  std::string swarm_local_node_state;  // Swarm.LocalNodeState
};

struct Service {
  std::map<std::string, std::string> spec_labels;  // Spec.Labels
  std::string name;                                // Spec.Name
  std::string image;                               // Spec.TaskTemplate.ContainerSpec.Image
  bool global = false;                             // Spec.Mode.Global is there
  // ServiceStatus, which an Engine sends only when asked (API 1.41 and later).
  std::optional<std::uint64_t> running_tasks;  // ServiceStatus.RunningTasks
  std::optional<std::uint64_t> desired_tasks;  // ServiceStatus.DesiredTasks
};

class EngineClient {
 public:
  virtual ~EngineClient() = default;
  virtual base::Result<EngineInfo> SystemInfo() = 0;
  // GET /services?filters=<filters_json>, with &status=true where the API has it
  virtual base::Result<std::vector<Service>> ServiceList(const std::string& filters_json) = 0;
  // Ends what is in flight, from any thread: a blocked request returns an error
  // soon after, and so does every later one.
  virtual void Cancel() {}
};

}  // namespace ravlin::server
