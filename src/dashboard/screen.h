// What the dashboard shows, and which layer of it has the keys.
#pragma once

#include <cstddef>
#include <optional>
#include <variant>

namespace ravlin::dashboard {

// Who has the keys; the key map says which bindings act on which layer.
enum class Layer : unsigned char {
  kTable,    // the table, and the dashboard's keys beside it
  kFilter,   // the table's filter input, while it has focus: keys are typed
  kHelp,     // the help box
  kDetails,  // the detail box
  kError,    // the error screen: the table behind it still takes its keys
  kLogs,     // the log view of one app, over the whole screen
};

// The screens the dashboard opens over its table, each with the layer that has
// the keys while it is up. A box takes every key until it is closed. A new
// screen is one more of these (and its bindings in the key map).
struct TableScreen {
  static constexpr Layer kLayer = Layer::kTable;  // or its filter, or the error screen
};
struct HelpScreen {
  static constexpr Layer kLayer = Layer::kHelp;
};
struct DetailsScreen {
  static constexpr Layer kLayer = Layer::kDetails;
  std::size_t app = 0;  // a position in the model's apps
};
// The log view ("L" on a row, "l" in its detail box); closed, back to where it
// was opened from. The view itself and its follower are the model's.
struct LogsScreen {
  static constexpr Layer kLayer = Layer::kLogs;
  std::size_t app = 0;
  bool from_details = false;
};
using Screen = std::variant<TableScreen, HelpScreen, DetailsScreen, LogsScreen>;

inline bool HelpOpen(const Screen& screen) { return std::holds_alternative<HelpScreen>(screen); }

inline bool LogsOpen(const Screen& screen) { return std::holds_alternative<LogsScreen>(screen); }

// The app of the open detail box; none while it is closed.
inline std::optional<std::size_t> DetailsFor(const Screen& screen) {
  if (const auto* details = std::get_if<DetailsScreen>(&screen)) return details->app;
  return std::nullopt;
}

}  // namespace ravlin::dashboard
