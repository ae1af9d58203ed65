#include "dashboard/keys.h"

#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <variant>

#include "dashboard/alerts.h"
#include "dashboard/app_table.h"
#include "dashboard/details.h"
#include "dashboard/log_screen.h"
#include "dashboard/status_poll.h"
#include "dashboard/watch.h"
#include "widgets/table.h"

namespace ravlin::dashboard {
namespace {

constexpr Layers kTable = On(Layer::kTable);
// The layers whose keys no binding takes go to the table; a box takes them all.
constexpr Layers kToTable = kTable | On(Layer::kFilter) | On(Layer::kError);

bool Watching(const Model& m) { return m.watch.on; }

// The log view's child goes at once, not only when the loop stops its round.
Cmd Quit(Model& m) {
  if (m.log_follower) m.log_follower->Close();
  return Cmd::Quit();
}

// The poll takes the visible apps' names, copied here, and stops when the loop ends.
Cmd Poll(Model& m) {
  m.polling_status = true;
  return Cmd([request = PollRequestFor(m),
              settings = m.settings](std::stop_token stop) mutable -> Msg {
    return GetAppsDeployStatus(std::move(request), *settings, std::move(stop));
  });
}

Cmd OpenDetails(Model& m) {
  if (auto app = HighlightedApp(m)) m.screen = DetailsScreen{*app};
  return {};
}

Cmd OpenRowLogs(Model& m) {
  if (auto app = HighlightedApp(m)) return OpenLogs(m, *app, false);
  return {};
}

Cmd OpenDetailsLogs(Model& m) {
  if (auto app = DetailsFor(m.screen)) return OpenLogs(m, *app, true);
  return {};
}

Cmd CloseLogView(Model& m) {
  CloseLogs(m);
  return {};
}

// While a search is typed, its keys are the view's; esc first clears a search.
bool LogViewNotTyping(const Model& m) { return m.logs && !m.logs->Typing(); }
bool LogViewEscCloses(const Model& m) { return LogViewNotTyping(m) && m.logs->Query().empty(); }

Cmd StepSort(Model& m) {
  StepSortColumn(m);
  return {};
}

Cmd TurnSort(Model& m) {
  TurnSortDirection(m);
  return {};
}

Cmd OpenHelp(Model& m) {
  m.screen = HelpScreen{};
  return {};
}

Cmd CloseBox(Model& m) {
  m.screen = TableScreen{};
  return {};
}

// The table's command as the program's.
Cmd FromTable(const widgets::Table::Cmd& cmd) {
  return cmd.Map<Msg>([](widgets::TextInputMsg msg) -> Msg {
    return std::visit([](auto&& m) -> Msg { return std::forward<decltype(m)>(m); },
                      std::move(msg));
  });
}

}  // namespace

Layer KeyLayer(const Model& m) {
  const Layer over = std::visit(
      [](const auto& screen) { return std::decay_t<decltype(screen)>::kLayer; }, m.screen);
  if (over != Layer::kTable) return over;
  if (m.table.FilterFocused()) return Layer::kFilter;
  if (m.err) return Layer::kError;
  return Layer::kTable;
}

const std::vector<KeyAction>& DashboardKeyMap() {
  // In the help's order. "q" quits everywhere, also while a filter is typed.
  static const std::vector<KeyAction> kMap = {
      {{{"q"}, "quit"}, kEveryLayer, Shown::kInList, nullptr, Quit},
      // While watching, "s" is a round now instead of the poll.
      {{{"s"}, "a round now"}, kTable, Shown::kNowhere, Watching, WatchNow},
      {{{"s"}, "poll the servers"}, kTable | On(Layer::kError), Shown::kInList, nullptr, Poll},
      {{{"w"}, "watch every server, on/off"}, kTable, Shown::kInList, nullptr, ToggleWatch},
      {{{"+"}, "watch less often"}, kTable, Shown::kInList, Watching, WatchSlower},
      {{{"-"}, "watch more often"}, kTable, Shown::kInList, Watching, WatchFaster},
      {{{"a"}, "alerts on/off, while watching"}, kTable, Shown::kInList, Watching, WatchAlerts},
      {{{"d"}, "details of the row"}, kTable, Shown::kInList, nullptr, OpenDetails},
      {{{"o"}, "sort by the next column"}, kTable, Shown::kInList, nullptr, StepSort},
      {{{"O"}, "turn the sort around"}, kTable, Shown::kInList, nullptr, TurnSort},
      {{{"L"}, "logs of the row"}, kTable, Shown::kInList, nullptr, OpenRowLogs},
      {{{"l"}, "logs, from the detail box"}, On(Layer::kDetails), Shown::kInList, nullptr,
       OpenDetailsLogs},
      {{{"?"}, "this help"}, kTable, Shown::kInList, nullptr, OpenHelp},
      {{{"?", "esc"}, "close"}, On(Layer::kHelp), Shown::kInFooter, nullptr, CloseBox},
      {{{"d", "esc"}, "close"}, On(Layer::kDetails), Shown::kInFooter, nullptr, CloseBox},
      {{{"esc", "L"}, "back"}, On(Layer::kLogs), Shown::kInFooter, LogViewEscCloses, CloseLogView},
      {{{"L"}, "back"}, On(Layer::kLogs), Shown::kNowhere, LogViewNotTyping, CloseLogView},
  };
  return kMap;
}

const KeyAction* FindAction(Layer layer, std::string_view name, const Model& m) {
  for (const KeyAction& action : DashboardKeyMap()) {
    if ((action.layers & On(layer)) != 0 && action.binding.Matches(name) &&
        (!action.when || action.when(m))) {
      return &action;
    }
  }
  return nullptr;
}

const widgets::Binding& FooterBinding(Layer layer) {
  for (const KeyAction& action : DashboardKeyMap()) {
    if (action.shown == Shown::kInFooter && (action.layers & On(layer)) != 0) {
      return action.binding;
    }
  }
  static const widgets::Binding kNone;
  return kNone;
}

namespace {

std::pair<Model, Cmd> RouteKey(Model m, const tui::KeyMsg& key) {
  const Layer layer = KeyLayer(m);
  const std::string name = key.Name();
  if (const KeyAction* action = FindAction(layer, name, m)) {
    Cmd cmd = action->act(m);
    return {std::move(m), std::move(cmd)};
  }
  if (layer == Layer::kLogs) {
    LogViewKey(m, key);  // the view's own keys; the table's sleep meanwhile
    return {std::move(m), {}};
  }
  if ((kToTable & On(layer)) == 0) return {std::move(m), {}};
  Cmd cmd = FromTable(m.table.Update(key));
  UpdateCount(m);  // the counts follow the filter
  return {std::move(m), std::move(cmd)};
}

}  // namespace

std::pair<Model, Cmd> UpdateKey(Model m, const tui::KeyMsg& key) {
  const std::optional<size_t> was = HighlightedApp(m);
  auto [next, cmd] = RouteKey(std::move(m), key);
  // An alert's mark goes once the highlight has come onto its row.
  if (const std::optional<size_t> now = HighlightedApp(next); now && now != was) {
    AlertSeen(next, *now);
  }
  return {std::move(next), std::move(cmd)};
}

}  // namespace ravlin::dashboard
