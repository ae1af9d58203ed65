// A key binding: the key names (as tui::KeyMsg::Name() gives them) of one
// action, and what the action does, for the help.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::widgets {

struct Binding {
  std::vector<std::string> keys;
  // A short description ("next page"); a binding without one is left out of the help.
  std::string help = "";

  bool Matches(std::string_view name) const {
    return !name.empty() && std::find(keys.begin(), keys.end(), name) != keys.end();
  }
};

}  // namespace ravlin::widgets
