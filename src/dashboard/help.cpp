/*
 * Draws the dashboard's key help over its screen, with texts read from the key maps themselves.
 * HelpOverlay takes the groups from HelpGroups, which joins the dashboard's own bindings with
 * those of the model's table, and fits the box to the model's width and height.
 */
#include "dashboard/help.h"

#include "widgets/overlay.h"

namespace ravlin::dashboard {

// A binding added to the key map must be added to the list below, or to the
// footer of its box, too.
static_assert(sizeof(DashboardKeyMap) == 11 * sizeof(widgets::Binding),
              "DashboardKeyMap: update DashboardBindings");

std::vector<const widgets::Binding*> detail::DashboardBindings() {
  const DashboardKeyMap& keys = DashboardKeys();
  return {&keys.quit,    &keys.poll, &keys.watch,          &keys.watch_slower, &keys.watch_faster,
          &keys.details, &keys.sort, &keys.sort_direction, &keys.help};
}

const DashboardKeyMap& DashboardKeys() {
  // Built on the first call and kept until exit, so the pointers DashboardBindings returns stay
  // valid.
  static const DashboardKeyMap kKeys;
  return kKeys;
}

std::vector<widgets::HelpGroup> HelpGroups(const Model& m) {
  const widgets::TableKeyMap& table = m.table.KeyMap();
  std::vector<const widgets::Binding*> typing = table.FilterBindings();
  // The filter input's own keys follow the table's, under one heading.
  for (const widgets::Binding* b : m.table.FilterKeyMap().Bindings()) typing.push_back(b);
  return {
      widgets::MakeHelpGroup("Dashboard", detail::DashboardBindings()),
      widgets::MakeHelpGroup("Table", table.TableBindings()),
      widgets::MakeHelpGroup("While typing a filter", typing),
  };
}

std::string HelpOverlay(const Model& m, std::string_view view) {
  const DashboardKeyMap& keys = DashboardKeys();
  const std::string footer = widgets::HelpKeys(keys.close_help) + " " + keys.close_help.help;
  return widgets::Overlay(view, widgets::HelpBox(HelpGroups(m), "Keys", footer, m.width, m.height),
                          m.width, m.height);
}

}  // namespace ravlin::dashboard
