// JSON object members matched regardless of case, as the Docker tools decode them.
#pragma once

#include <string_view>

#include "base/utf8.h"

namespace ravlin::server {

// The member named `name` in any case; of several, the last one counts, as a
// decoder that assigns each member in turn leaves it. Null when absent.
template <class Json>
const Json* Member(const Json& object, std::string_view name) {
  const Json* found = nullptr;
  if (!object.is_object()) return found;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (base::EqualFoldAscii(it.key(), name)) found = &it.value();
  }
  return found;
}

}  // namespace ravlin::server
