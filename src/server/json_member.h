// JSON object members matched regardless of case, as the Docker tools decode them.
#pragma once

#include <cctype>
#include <string_view>

namespace ravlin::jsonmember {

inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The member named `name` in any case; of several, the last one counts, as a
// decoder that assigns each member in turn leaves it. Null when absent.
template <class Json>
const Json* Member(const Json& object, std::string_view name) {
  const Json* found = nullptr;
  if (!object.is_object()) return found;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), name)) found = &it.value();
  }
  return found;
}

}  // namespace ravlin::jsonmember
