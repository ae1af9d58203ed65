/*
 * Checks which layer of the dashboard holds the keyboard and which binding answers a key there.
 * The first test reaches its states by key presses and messages and asks KeyLayer about each. The
 * second gives FindAction a layer, a key and a model directly. The last drives keys through
 * Update's own path to see what still works behind the error screen.
 */
#include "dashboard/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "dashboard/test_model.h"

namespace ravlin::dashboard {
namespace {

using testing::Built;
using testing::Press;
using testing::ThreeApps;

// Only the model half of Update's result is returned; the command in the other half is dropped.
Model Erred(Model m) {
  return Update(std::move(m), ErrorMsg{base::Error{"swarm mode not enabled on a?"}}).first;
}

// One value says who has the keys, whatever brought the model there.
TEST(KeysTest, TheLayerThatHasTheKeys) {
  // Two rows fix the precedence: an error that arrives over the open help takes the keys, while
  // "/" pressed on the error screen starts a filter that takes them from the error.
  struct Case {
    const char* name;
    Model m;
    Layer layer;
  } cases[] = {
      {"before the table", InitialModel(ThreeApps()), Layer::kTable},
      {"the table", Built(ThreeApps()), Layer::kTable},
      {"typing a filter", Press(Built(ThreeApps()), "/"), Layer::kFilter},
      {"the filter blurred", Press(Press(Press(Built(ThreeApps()), "/"), "x"), "enter"),
       Layer::kTable},
      {"the help", Press(Built(ThreeApps()), "?"), Layer::kHelp},
      {"the detail box", Press(Built(ThreeApps()), "d"), Layer::kDetails},
      {"the error screen", Erred(Press(Built(ThreeApps()), "?")), Layer::kError},
      {"a filter behind the error", Press(Erred(Built(ThreeApps())), "/"), Layer::kFilter},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyLayer(c.m), c.layer) << c.name;
}

// Which binding takes a key on each layer; none: the key goes to the table (or
// nowhere, while a box is open).
TEST(KeysTest, TheFirstBindingOfTheLayerTakesTheKey) {
  const Model idle = Built(ThreeApps());
  // The watch is on here, and bindings depend on it: "s" finds "poll the servers" on idle but "a
  // round now" on watching, and "+" is bound on watching alone.
  const Model watching = Press(Built(ThreeApps()), "w");
  struct Case {
    // The layer need not be the one KeyLayer gives for m: idle has no help open, yet it is looked
    // up under kHelp.
    Layer layer;
    const char* key;
    const Model* m;
    const char* help;  // of the binding that takes it; nullptr: none
  } cases[] = {
      {Layer::kTable, "q", &idle, "quit"},
      {Layer::kFilter, "q", &idle, "quit"},
      {Layer::kHelp, "q", &idle, "quit"},
      {Layer::kDetails, "q", &idle, "quit"},
      {Layer::kError, "q", &idle, "quit"},
      {Layer::kTable, "s", &idle, "poll the servers"},
      {Layer::kTable, "s", &watching, "a round now"},
      {Layer::kError, "s", &idle, "poll the servers"},
      {Layer::kFilter, "s", &idle, nullptr},
      {Layer::kTable, "+", &idle, nullptr},
      {Layer::kTable, "+", &watching, "watch less often"},
      {Layer::kTable, "w", &idle, "watch every server, on/off"},
      {Layer::kError, "w", &idle, nullptr},
      {Layer::kTable, "d", &idle, "details of the row"},
      {Layer::kDetails, "d", &idle, "close"},
      {Layer::kDetails, "esc", &idle, "close"},
      {Layer::kHelp, "esc", &idle, "close"},
      {Layer::kHelp, "?", &idle, "close"},
      {Layer::kTable, "?", &idle, "this help"},
      {Layer::kError, "?", &idle, nullptr},
      {Layer::kFilter, "?", &idle, nullptr},
      {Layer::kTable, "esc", &idle, nullptr},
      {Layer::kTable, "Q", &idle, nullptr},
      {Layer::kTable, "alt+q", &idle, nullptr},
      {Layer::kTable, "qq", &idle, nullptr},
  };
  for (const auto& c : cases) {
    const KeyAction* action = FindAction(c.layer, c.key, *c.m);
    const std::string label = std::string(c.key) + " on layer " +
                              std::to_string(static_cast<int>(c.layer));
    if (!c.help) {
      EXPECT_EQ(action, nullptr) << label;
      continue;
    }
    // Ends the test on null, because the next line dereferences action.
    ASSERT_NE(action, nullptr) << label;
    EXPECT_EQ(action->binding.help, c.help) << label;
  }
}

// Behind the error screen the table still takes its keys and "s" still polls.
TEST(KeysTest, TheErrorScreenKeepsTheTableAndThePoll) {
  Model m = Erred(Built(ThreeApps()));
  m = Press(std::move(m), "j");
  EXPECT_EQ(m.table.Highlighted(), 1u);
  Cmd cmd;
  m = Press(std::move(m), "s", &cmd);
  EXPECT_TRUE(m.polling_status);
  EXPECT_TRUE(cmd);
  // From the table this key opens the detail box; here the layer has to stay kError.
  m = Press(std::move(m), "d");
  EXPECT_EQ(KeyLayer(m), Layer::kError);
}

}  // namespace
}  // namespace ravlin::dashboard
