/*
 * Turns getenv's null for a missing variable into an empty string, since a std::string cannot be
 * built from null.
 */
#include "base/environment.h"

#include <cstdlib>

namespace ravlin::base {

std::string ProcessEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace ravlin::base
