// Test helper: a key message from its name ("q", "alt+f", "ctrl+d", "pgdown").
#pragma once

#include <string_view>

#include "tui/messages.h"

namespace ravlin::widgets::testing {

inline tui::KeyMsg Key(std::string_view name) {
  tui::KeyMsg key;
  if (name.starts_with("alt+") && name.size() > 4) {
    key.alt = true;
    name.remove_prefix(4);
  }
  for (int t = 0; t < static_cast<int>(tui::KeyType::kUnknown); ++t) {
    auto type = static_cast<tui::KeyType>(t);
    if (type != tui::KeyType::kText && tui::detail::KeyTypeName(type) == name) {
      key.type = type;
      if (type == tui::KeyType::kSpace) key.text = ' ';
      return key;
    }
  }
  key.type = tui::KeyType::kText;
  key.text = std::string(name);
  return key;
}

}  // namespace ravlin::widgets::testing
