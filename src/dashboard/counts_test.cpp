#include "dashboard/counts.h"

#include <gtest/gtest.h>

namespace ravlin::dashboard {
namespace {

TEST(ServerRecipeCounts, DistinctServersAndRecipes) {
  auto app = [](std::string server, std::string recipe) {
    config::App a;
    a.server = std::move(server);
    a.recipe = std::move(recipe);
    return a;
  };
  auto c = GroupApps({app("a", "r"), app("a", "s"), app("b", "r")});
  EXPECT_EQ(c.num_servers, 2);
  EXPECT_EQ(c.num_recipes, 2);
  c = GroupApps({app("", ""), app("A", "R"), app("a", "r")});
  EXPECT_EQ(c.num_servers, 3);
  EXPECT_EQ(c.num_recipes, 3);
  c = GroupApps({});
  EXPECT_EQ(c.num_servers, 0);
  EXPECT_EQ(c.num_recipes, 0);
}

// Each app's server and recipe numbered in order of first appearance.
TEST(ServerRecipeCounts, GroupsNumberEachServerAndRecipe) {
  auto app = [](std::string server, std::string recipe) {
    config::App a;
    a.server = std::move(server);
    a.recipe = std::move(recipe);
    return a;
  };
  AppGroups g = GroupApps({app("b", "r"), app("a", "r"), app("b", "s"), app("", "")});
  EXPECT_EQ(g.server, (std::vector<int>{0, 1, 0, 2}));
  EXPECT_EQ(g.recipe, (std::vector<int>{0, 0, 1, 2}));
  EXPECT_EQ(g.num_servers, 3);
  EXPECT_EQ(g.num_recipes, 3);
}

TEST(ServerRecipeCounts, DemoTree) {
  auto files = config::LoadAppFiles(RAVLIN_SOURCE_DIR "/examples/demo/servers", {""});
  ASSERT_TRUE(files.has_value()) << files.error().message;
  auto apps = config::GetApps(*files, "");
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  auto counts = GroupApps(*apps);
  EXPECT_EQ(counts.num_servers, 4);
  EXPECT_EQ(counts.num_recipes, 14);
}

}  // namespace
}  // namespace ravlin::dashboard
