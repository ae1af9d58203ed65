// An environment for settings built in a test: the variables given, nothing else.
#pragma once

#include <map>
#include <string>

#include "base/environment.h"

namespace ravlin::testsupport {

inline base::EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

}  // namespace ravlin::testsupport
