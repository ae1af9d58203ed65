// The process environment as a value that settings are built from: main hands
// in the real one, tests a map of their own.
#pragma once

#include <functional>
#include <string>

namespace ravlin::base {

// The value of a variable, "" when it is unset (the two count alike here).
using EnvLookup = std::function<std::string(const char* name)>;

// This process's environment.
std::string ProcessEnv(const char* name);

}  // namespace ravlin::base
