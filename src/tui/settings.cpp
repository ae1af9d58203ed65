/*
 * Looks up four variables and fills TerminalSettings by position, in field order.
 */
#include "tui/settings.h"

namespace ravlin::tui {

TerminalSettings TerminalSettingsFromEnvironment(const base::EnvLookup& env) {
  return {env("TERM"), env("COLORTERM"), env("NO_COLOR"), env("PATH")};
}

}  // namespace ravlin::tui
