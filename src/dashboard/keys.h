// The dashboard's key map and the one place a key is routed: the layer that has
// the keys (KeyLayer), then the first binding of the map that acts there; a key
// that none takes goes to the table, on the layers that show it. One key, one
// action.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "dashboard/model.h"
#include "dashboard/screen.h"
#include "tui/keys.h"
#include "widgets/key_binding.h"

namespace ravlin::dashboard {

// A set of layers.
using Layers = unsigned;
constexpr Layers On(Layer layer) { return 1U << static_cast<unsigned>(layer); }
inline constexpr Layers kEveryLayer = ~0U;

// Where the help names a binding: in its list of the dashboard's keys, in the
// footer of the box it acts in, or nowhere (another binding of the same keys
// describes them).
enum class Shown : unsigned char { kInList, kInFooter, kNowhere };

// One binding: its keys and help text, the layers it acts on, a further
// condition (none: always) and what it does. Adding a key is one of these.
struct KeyAction {
  widgets::Binding binding;
  Layers layers = 0;
  Shown shown = Shown::kInList;
  bool (*when)(const Model& m) = nullptr;
  Cmd (*act)(Model& m) = nullptr;
};

// The layer that has the keys now.
Layer KeyLayer(const Model& m);

// The bindings, in order: the first that takes a key acts.
const std::vector<KeyAction>& DashboardKeyMap();

// The binding that takes `name` on `layer` in the model's state; none when the
// key goes on (to the table, or nowhere while a box is open).
const KeyAction* FindAction(Layer layer, std::string_view name, const Model& m);

// The binding named in the footer of a layer's box ("?/esc close").
const widgets::Binding& FooterBinding(Layer layer);

// Update for a key message.
std::pair<Model, Cmd> UpdateKey(Model m, const tui::KeyMsg& key);

}  // namespace ravlin::dashboard
