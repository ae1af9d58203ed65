#include "server/engine_decode.h"

#include <nlohmann/json.hpp>

#include "server/json_member.h"

namespace ravlin::server {

namespace {

using Json = nlohmann::ordered_json;

base::Result<Json> Parse(const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace

base::Result<EngineInfo> DecodeInfo(const std::string& body) {
  auto doc = Parse(body);
  if (!doc) return base::Fail(doc.error());
  EngineInfo info;
  const Json* swarm = Member(*doc, "Swarm");
  if (!doc->is_object() || (swarm && !swarm->is_null() && !swarm->is_object())) {
    return base::Fail("cannot decode the system information: not an object");
  }
  if (const Json* state = swarm ? Member(*swarm, "LocalNodeState") : nullptr;
      state && !state->is_null()) {
    if (!state->is_string()) return base::Fail("cannot decode Swarm.LocalNodeState: not a text");
    info.SwarmLocalNodeState = state->get<std::string>();
  }
  return info;
}

base::Result<std::vector<Service>> DecodeServices(const std::string& body) {
  auto doc = Parse(body);
  if (!doc) return base::Fail(doc.error());
  std::vector<Service> services;
  if (doc->is_null()) return services;
  if (!doc->is_array()) return base::Fail("cannot decode the service list: not an array");
  for (const Json& item : *doc) {
    if (!item.is_object()) return base::Fail("cannot decode a service: not an object");
    Service service;
    const Json* spec = Member(item, "Spec");
    const Json* labels = spec ? Member(*spec, "Labels") : nullptr;
    if (labels && !labels->is_null()) {
      if (!labels->is_object()) return base::Fail("cannot decode Spec.Labels: not an object");
      for (auto it = labels->begin(); it != labels->end(); ++it) {
        if (!it.value().is_string()) {
          return base::Fail("cannot decode Spec.Labels: the value of " + it.key() +
                            " is not a text");
        }
        service.SpecLabels[it.key()] = it.value().get<std::string>();
      }
    }
    services.push_back(std::move(service));
  }
  return services;
}

std::string ErrorMessage(const std::string& body) {
  if (auto doc = Parse(body); doc && doc->is_object()) {
    if (const Json* m = Member(*doc, "message"); m && m->is_string()) return m->get<std::string>();
  }
  std::string text = body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace ravlin::server
