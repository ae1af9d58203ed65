/*
 * Checks GroupApps on short literal lists, then on the demo tree read from disk.
 */
#include "dashboard/counts.h"

#include <gtest/gtest.h>

namespace ravlin::dashboard {
namespace {

// An app of literal texts, which live for ever.
config::AppView App(std::string_view server, std::string_view recipe) {
  config::AppView a;
  a.server = server;
  a.recipe = recipe;
  return a;
}

// The braced list becomes a vector that lives through the call, which the span needs.
AppGroups Group(const std::vector<config::AppView>& apps) { return GroupApps(apps); }

TEST(ServerRecipeCounts, DistinctServersAndRecipes) {
  auto c = Group({App("a", "r"), App("a", "s"), App("b", "r")});
  EXPECT_EQ(c.num_servers, 2);
  EXPECT_EQ(c.num_recipes, 2);
  // Case matters and empty text counts: "", "A" and "a" are three servers.
  c = Group({App("", ""), App("A", "R"), App("a", "r")});
  EXPECT_EQ(c.num_servers, 3);
  EXPECT_EQ(c.num_recipes, 3);
  c = Group({});
  EXPECT_EQ(c.num_servers, 0);
  EXPECT_EQ(c.num_recipes, 0);
}

// Each app's server and recipe numbered in order of first appearance.
TEST(ServerRecipeCounts, GroupsNumberEachServerAndRecipe) {
  AppGroups g = Group({App("b", "r"), App("a", "r"), App("b", "s"), App("", "")});
  // b comes first and gets 0, a gets 1, the second b reuses 0, and the empty text gets 2.
  EXPECT_EQ(g.server, (std::vector<int>{0, 1, 0, 2}));
  EXPECT_EQ(g.recipe, (std::vector<int>{0, 0, 1, 2}));
  EXPECT_EQ(g.num_servers, 3);
  EXPECT_EQ(g.num_recipes, 3);
}

TEST(ServerRecipeCounts, DemoTree) {
  auto files = config::LoadAppFiles(RAVLIN_SOURCE_DIR "/examples/demo/servers", {""});
  // ASSERT ends the test here on a failed load, before *files is read.
  ASSERT_TRUE(files.has_value()) << files.error().message;
  auto apps = config::GetApps(*files, "");
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  auto counts = GroupApps(*apps);
  // These totals follow the demo files: a new server or recipe there changes them.
  EXPECT_EQ(counts.num_servers, 4);
  EXPECT_EQ(counts.num_recipes, 14);
}

}  // namespace
}  // namespace ravlin::dashboard
