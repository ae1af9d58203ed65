// Reading the Engine's JSON answers as they arrive, keeping only what the callers
// use. Member names match in any case; of several, the last one counts, as a
// decoder that assigns each member in turn leaves it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/engine.h"
#include "server/engine_json.h"

namespace ravlin::server {

// The most services a list holds: bounds what an answer of many tiny services becomes
// in memory (a service decoded takes some 150 bytes beside its labels); real
// swarms run thousands.
inline constexpr std::size_t kMaxAnswerServices = 1u << 20;
std::string AnswerTooManyServices(std::string_view server);
// The most that one service's labels hold while they are read (each key once, and
// the values that may be read): real services carry a few KiB.
inline constexpr std::size_t kMaxServiceLabelBytes = 16u << 20;
std::string AnswerLabelsTooLarge(std::string_view server);

// Swarm.LocalNodeState of the system information. server names the answer's
// sender in the errors of a limit passed.
base::Result<EngineInfo> DecodeInfo(BodySource& body, std::string_view server);
// Every service, in the answer's order: of Spec.Labels the namespace and the stack's
// own labels that are read (stack.h), Spec.Name, Spec.TaskTemplate.ContainerSpec.Image,
// Spec.Mode.Global and the task counts of ServiceStatus. Labels that are not texts
// fail the list; the others are left empty when they are not of their type. More
// than kMaxAnswerServices, or labels past kMaxServiceLabelBytes, fail it too.
base::Result<std::vector<Service>> DecodeServices(BodySource& body, std::string_view server);
// The "message" of an error answer, else the body itself.
std::string ErrorMessage(const std::string& body);

}  // namespace ravlin::server
