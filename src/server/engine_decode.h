// Reading the Engine's JSON answers.
#pragma once

#include <string>
#include <vector>

#include "server/engine.h"

namespace ravlin::server {

base::Result<EngineInfo> DecodeInfo(const std::string& body);
base::Result<std::vector<Service>> DecodeServices(const std::string& body);
// The "message" of an error answer, else the body itself.
std::string ErrorMessage(const std::string& body);

}  // namespace ravlin::server
