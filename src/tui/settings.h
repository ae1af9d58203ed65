// What the terminal runtime takes from the environment: main reads it once and
// hands it down, as it does every other setting.
#pragma once

#include <string>

#include "base/environment.h"

namespace ravlin::tui {

struct TerminalSettings {
  std::string term;         // TERM
  std::string colorterm;    // COLORTERM
  std::string no_color;     // NO_COLOR: any value but "" turns colour off
  std::string search_path;  // PATH: where the clipboard tools are looked up
};

TerminalSettings TerminalSettingsFromEnvironment(const base::EnvLookup& env);

}  // namespace ravlin::tui
