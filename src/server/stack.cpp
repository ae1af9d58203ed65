#include "server/stack.h"

#include <nlohmann/json.hpp>

namespace ravlin::server {

std::string GetAllStacksFilter() {
  // The Engine's filter form: a label name mapped to true selects by presence alone.
  nlohmann::json filter = {{"label", {{kStackNamespaceLabel, true}}}};
  return filter.dump();
}

base::Result<std::vector<Service>> GetAllDeployedServices(EngineClient& cl) {
  return cl.ServiceList(GetAllStacksFilter());
}

}  // namespace ravlin::server
