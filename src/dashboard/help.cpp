/*
 * Builds the help from the same binding objects that key routing and the table read, so the text
 * follows the key maps. HelpGroups gathers pointers to them under four headings, and HelpOverlay
 * lays the finished box over a drawn view. The bindings are collected anew on each call.
 */
#include "dashboard/help.h"

#include "dashboard/keys.h"
#include "dashboard/log_screen.h"
#include "widgets/overlay.h"

namespace ravlin::dashboard {

std::vector<const widgets::Binding*> detail::DashboardBindings() {
  std::vector<const widgets::Binding*> listed;
  // These pointers outlive the call: the map is a static const vector, built once.
  for (const KeyAction& action : DashboardKeyMap()) {
    // `when` isn't asked, so "+" is listed even while no watch runs.
    if (action.shown == Shown::kInList) listed.push_back(&action.binding);
  }
  return listed;
}

// The view's own keys, then the binding that closes it.
std::vector<const widgets::Binding*> detail::LogViewKeys() {
  std::vector<const widgets::Binding*> keys = LogViewBindings();
  keys.push_back(&FooterBinding(Layer::kLogs));
  return keys;
}

std::vector<widgets::HelpGroup> HelpGroups(const Model& m) {
  const widgets::TableKeyMap& table = m.table.KeyMap();
  std::vector<const widgets::Binding*> typing = table.FilterBindings();
  for (const widgets::Binding* b : m.table.FilterKeyMap().Bindings()) typing.push_back(b);
  // The log view's keys under the dashboard's: the two columns stay within 28 lines,
  // a box of 30.
  return {
      widgets::MakeHelpGroup("Dashboard", detail::DashboardBindings()),
      widgets::MakeHelpGroup("Log view", detail::LogViewKeys()),
      widgets::MakeHelpGroup("Table", table.TableBindings()),
      widgets::MakeHelpGroup("While typing a filter", typing),
  };
}

std::string HelpOverlay(const Model& m, std::string_view view) {
  const widgets::Binding& close = FooterBinding(Layer::kHelp);
  // Gives "?/esc close" for the help's binding.
  const std::string footer = widgets::HelpKeys(close) + " " + close.help;
  return widgets::Overlay(view, widgets::HelpBox(HelpGroups(m), "Keys", footer, m.width, m.height),
                          m.width, m.height);
}

}  // namespace ravlin::dashboard
