// Rounds run without the event loop, against servers that have no context here and
// a catalogue web out of reach: each answer is a failure that comes at once, and still
// goes through Update.
#include "dashboard/watch_runner.h"

#include <gtest/gtest.h>

#include "dashboard/app_table.h"
#include "dashboard/test_catalogue.h"
#include "dashboard/test_model.h"
#include "support/temp_dir.h"

namespace ravlin::dashboard {
namespace {

using std::chrono::milliseconds;
using testing::MakeApp;

TEST(RunRoundTest, EachRoundRunsToItsLastAnswerThroughUpdate) {
  testsupport::TempDir dir;
  PollSettings settings;
  settings.server.docker_config_dir = dir.Path();  // no context: every server unknown
  settings.catalogue.murn_dir = dir.Path();
  settings.catalogue.catalogue_dir = dir.Sub("catalogue");
  settings.catalogue.recipes_json = dir.Sub("catalogue/recipes.json");
  testing::UseWeb(settings.catalogue);  // out of reach
  Model m = InitialModel({MakeApp("blog.example.org", "a", "wordpress"),
                          MakeApp("wiki.example.com", "b", "wordpress")},
                         settings);
  m.table = BuildAppTable(m.apps, 120, 30);

  ASSERT_TRUE(RunRound(m, milliseconds(20000)));
  EXPECT_TRUE(m.watch.on);
  EXPECT_EQ(m.watch.rounds_started, 1);
  EXPECT_FALSE(m.watch.round.has_value());
  EXPECT_EQ(m.watch.failing.size(), 2u);
  for (const auto& row : m.table.Rows()) EXPECT_EQ(row->Cell(kStatusColumn), "⚠ unknown");

  // Watching already: the next round.
  ASSERT_TRUE(RunRound(m, milliseconds(20000)));
  EXPECT_EQ(m.watch.rounds_started, 2);
  EXPECT_FALSE(m.watch.round.has_value());

  // Until the caller's condition: one that never holds gives up at the limit.
  bool asked = false;
  EXPECT_FALSE(RunRound(m, milliseconds(200), [&](const Model&) {
    asked = true;
    return false;
  }));
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace ravlin::dashboard
