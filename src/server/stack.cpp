#include "server/stack.h"

#include <nlohmann/json.hpp>

namespace ravlin::server {

namespace {
constexpr const char* kStackNamespaceLabel = "com.docker.stack.namespace";
}

std::string getAllStacksFilter() {
  // The Engine's filter form: a label name mapped to true selects by presence alone.
  nlohmann::json filter = {{"label", {{kStackNamespaceLabel, true}}}};
  return filter.dump();
}

StackStatus GetAllDeployedServices(EngineClient& cl, const std::string& /*contextName*/) {
  auto services = cl.ServiceList(getAllStacksFilter());
  if (!services) return StackStatus{{}, services.error()};
  return StackStatus{std::move(*services), std::nullopt};
}

}  // namespace ravlin::server
