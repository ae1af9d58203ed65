// The help overlay: every key binding of the dashboard, the table and the
// filter input, in a box over the middle of the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dashboard/dashboard.h"
#include "widgets/help.h"
#include "widgets/key_binding.h"

namespace ravlin::dashboard {

// The dashboard's own keys, beside the table's.
struct DashboardKeyMap {
  widgets::Binding quit{{"q"}, "quit"};
  widgets::Binding poll{{"s"}, "poll the servers"};
  widgets::Binding details{{"d"}, "details of the row"};
  widgets::Binding sort{{"o"}, "sort by the next column"};
  widgets::Binding sort_direction{{"O"}, "turn the sort around"};
  widgets::Binding watch{{"w"}, "watch every server, on/off"};
  widgets::Binding watch_slower{{"+"}, "watch less often"};
  widgets::Binding watch_faster{{"-"}, "watch more often"};
  widgets::Binding help{{"?"}, "this help"};
  widgets::Binding close_help{{"?", "esc"}, "close"};
  widgets::Binding close_details{{"d", "esc"}, "close"};
};

const DashboardKeyMap& DashboardKeys();

// The groups of the help, from the key maps that Update and the table use.
std::vector<widgets::HelpGroup> HelpGroups(const Model& m);

// `view` with the help box over its middle, fitted to the model's terminal size.
std::string HelpOverlay(const Model& m, std::string_view view);

namespace detail {
// The dashboard's keys in the help, in order; the close keys are named in the
// boxes' own footers instead. Beside the check that keeps it complete.
std::vector<const widgets::Binding*> DashboardBindings();
}  // namespace detail

}  // namespace ravlin::dashboard
