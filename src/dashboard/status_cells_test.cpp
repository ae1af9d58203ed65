/*
 * Checks how a deployed version and a recipe's catalogue versions become a row's cells. The
 * counting tests go from a version text through the parsed list to the Updates text; the later
 * ones pass stack entries through AppStatusCells and StatusCellsOf and look at the texts and at
 * the typed values beside them. All inputs are built in memory. The cases keep apart three results
 * that are easy to confuse: a count of zero, an unknown count and an Updates cell left as it was.
 */
#include "dashboard/status_cells.h"

#include <gtest/gtest.h>

#include "dashboard/test_model.h"

namespace ravlin::dashboard {
namespace {

// Zero and no count are different results: 0 becomes the check mark, while a hash or an empty text
// gives nullopt and the shrug. Of the four entries only 1.3.0 and 2.0.0 lie above 1.2.0; "latest"
// adds nothing.
TEST(UpdateCount, NumberOrUnknown) {
  const versiontag::NewerVersions newer({"1.2.0", "1.3.0", "2.0.0", "latest"});
  EXPECT_EQ(UpdateCount("1.2.0", newer), 2);
  EXPECT_EQ(UpdateCount("2.0.0", newer), 0);
  EXPECT_EQ(UpdateCount("8f0e2c1", newer), std::nullopt);
  EXPECT_EQ(UpdateCount("", newer), std::nullopt);
  EXPECT_EQ(UpdatesText(2), "2");
  EXPECT_EQ(UpdatesText(0), "✅");
  EXPECT_EQ(UpdatesText(std::nullopt), "🤷");
}

TEST(CountUpdates, NewerCatalogueVersions) {
  struct Case {
    std::string deployed;
    std::vector<std::string> versions;
    std::string want;
  } cases[] = {
      {"1.2.0", {"1.2.0", "1.3.0", "2.0.0"}, "2"},
      {"2.0.0", {"1.2.0", "2.0.0"}, "✅"},
      {"1.2.0", {}, "✅"},                               // recipe missing from the catalogue
      {"8f0e2c1", {"1.0.0"}, "🤷"},                   // a commit hash
      {"", {"1.0.0"}, "🤷"},                          // an empty version label
      {"1.2.0", {"latest", "nonsense", "1.4.0"}, "1"},  // unparsable versions skipped
      {"1.2.0", {"1.3.0", "1.3.0"}, "2"},               // a duplicate counts twice
      {"1.2.0+5.4", {"1.2.0+5.4", "1.2.0+5.5"}, "✅"},   // metadata takes no part
      {"1.2.0", {"v1.2.1", "1.2"}, "2"},                // "v" and a shorter shape count
      {"1.2", {"1.2", "1.3"}, "1"},                     // the deployed text itself never counts
  };
  for (const auto& c : cases) {
    // Parses the list anew on each call, so the reversed run below also covers what the
    // constructor does with the order.
    auto updates = [&](const std::vector<std::string>& versions) {
      return UpdatesText(UpdateCount(c.deployed, versiontag::NewerVersions(versions)));
    };
    EXPECT_EQ(updates(c.versions), c.want) << c.deployed;
    std::vector<std::string> reversed(c.versions.rbegin(), c.versions.rend());
    EXPECT_EQ(updates(reversed), c.want) << "order must not matter";
  }
}

TEST(AppStatusCells, FromItsOwnServersStacks) {
  const config::AppList list{testing::MakeApp("blog.example.org", "a", "wordpress")};
  const config::AppView& app = list.front();
  const auto catalogue = testing::Versions({{"wordpress", {"1.2.0", "1.3.0", "2.0.0"}}});
  // Holds no recipe, so the lookup of wordpress finds nothing and counts as zero newer versions. A
  // null catalogue differs: it means no counting.
  const RecipeVersions empty;
  const server::ServerStacks stacks = {
      {"blog_example_org",
       {.deployed = true, .version = "1.2.0", .chaos = "TRUE", .auto_update = "yes"}},
  };
  const server::ServerStacks unparsable = {
      {"blog_example_org", {.deployed = true, .version = "8f0e2c1", .auto_update = "false"}}};
  // deployed is not set, so Status stays unknown, yet the version is still shown and counted:
  // nothing in the catalogue is above 2.0.0. The empty chaos version must read as unknown, like
  // one left out.
  const server::ServerStacks replaced = {
      {"blog_example_org", {.version = "2.0.0", .chaos_version = "", .auto_update = "false"}}};
  const server::ServerStacks no_version = {
      {"blog_example_org", {.deployed = true, .auto_update = "false"}}};
  const server::ServerStacks other = {{"chat_example_org", {.deployed = true, .version = "1"}}};
  const std::string u(kUnknown);

  // want gives the six texts in the field order of StatusCells. For updates, nullopt keeps the
  // row's old cell while "" blanks it, so the two can't be swapped.
  struct Case {
    const char* name;
    const server::ServerStacks* stacks;
    const RecipeVersions* catalogue;
    StatusCells want;
  } cases[] = {
      {"not asked yet", nullptr, catalogue.get(), {u, u, std::nullopt, u, u, u}},
      {"another stack only", &other, catalogue.get(), {u, u, std::nullopt, u, u, u}},
      {"texts as written", &stacks, catalogue.get(), {"deployed", "1.2.0", "2", "TRUE", u, "yes"}},
      {"not counted", &stacks, nullptr, {"deployed", "1.2.0", "", "TRUE", u, "yes"}},
      {"recipe not in the catalogue",
       &stacks,
       &empty,
       {"deployed", "1.2.0", "✅", "TRUE", u, "yes"}},
      {"unparsable version",
       &unparsable,
       catalogue.get(),
       {"deployed", "8f0e2c1", u, u, u, "false"}},
      {"replaced entry", &replaced, catalogue.get(), {u, "2.0.0", "✅", u, u, "false"}},
      {"empty version", &no_version, catalogue.get(), {"deployed", u, std::nullopt, u, u, "false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusCells got = AppStatusCells(app, c.stacks, c.catalogue);
    // Compared field by field, as want leaves values at its default while got may carry a parsed
    // version and a count.
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.version, c.want.version);
    EXPECT_EQ(got.updates, c.want.updates);
    EXPECT_EQ(got.chaos, c.want.chaos);
    EXPECT_EQ(got.chaos_version, c.want.chaos_version);
    EXPECT_EQ(got.auto_update, c.want.auto_update);
  }
}

// Beside the texts, what the sort reads: the version parsed once, the count.
TEST(StatusCellsOf, TypedValuesBesideTheTexts) {
  const versiontag::NewerVersions newer({"1.2.0", "1.3.0", "2.0.0"});
  const server::DeployedStack deployed{.deployed = true, .version = "1.2.0"};
  StatusCells cells = StatusCellsOf(&deployed, &newer);
  EXPECT_EQ(cells.values.version, versiontag::Parse("1.2.0").value());
  EXPECT_EQ(cells.values.updates, 2);
  // Without a list the version is still parsed for sorting, and only the count is missing.
  cells = StatusCellsOf(&deployed, nullptr);  // not counted
  EXPECT_EQ(cells.values.version, versiontag::Parse("1.2.0").value());
  EXPECT_EQ(cells.values.updates, std::nullopt);
  // RowValues compares as a whole, so a hash must leave version, updates and health all unset,
  // just as a null stack does.
  const server::DeployedStack hash{.deployed = true, .version = "8f0e2c1"};
  cells = StatusCellsOf(&hash, &newer);
  EXPECT_EQ(cells.values, RowValues{});
  cells = StatusCellsOf(nullptr, &newer);
  EXPECT_EQ(cells.values, RowValues{});
}

}  // namespace
}  // namespace ravlin::dashboard
