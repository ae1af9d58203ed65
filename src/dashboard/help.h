// The help overlay: every key binding of the dashboard, the table and the
// filter input, in a box over the middle of the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dashboard/model.h"
#include "widgets/help.h"
#include "widgets/key_binding.h"

namespace ravlin::dashboard {

// The groups of the help, from the key maps that Update and the table use.
std::vector<widgets::HelpGroup> HelpGroups(const Model& m);

// `view` with the help box over its middle, fitted to the model's terminal size.
std::string HelpOverlay(const Model& m, std::string_view view);

namespace detail {
// The dashboard's keys in the help, in the key map's order; the close keys are
// named in the boxes' own footers instead.
std::vector<const widgets::Binding*> DashboardBindings();
// The log view's keys in the help: its own, and esc/L to close it.
std::vector<const widgets::Binding*> LogViewKeys();
}  // namespace detail

}  // namespace ravlin::dashboard
