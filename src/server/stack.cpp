#include "server/stack.h"

#include "json/write.h"

namespace ravlin::server {

std::string GetAllStacksFilter() {
  // The Engine's filter form: a label name mapped to true selects by presence alone.
  return R"({"label":{)" + json::Quoted(kStackNamespaceLabel) + ":true}}";
}

base::Result<std::vector<Service>> GetAllDeployedServices(EngineClient& cl) {
  return cl.ServiceList(GetAllStacksFilter());
}

}  // namespace ravlin::server
