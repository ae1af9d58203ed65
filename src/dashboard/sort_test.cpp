#include "dashboard/sort.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>

#include "dashboard/app_table.h"
#include "dashboard/test_model.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {
namespace {

using testing::Built;
using testing::MakeApp;
using testing::Plain;
using testing::Press;

const std::string kU(kUnknown);

// The values an answer leaves beside these texts of a row's Version and Updates cells.
RowValues ValuesFor(std::string_view version, std::string_view updates) {
  RowValues v;
  if (auto tag = versiontag::Parse(version)) v.version = std::move(*tag);
  int count = 0;
  const char* end = updates.data() + updates.size();
  auto [at, ec] = std::from_chars(updates.data(), end, count);
  if (updates == "✅") {
    v.updates = 0;
  } else if (!updates.empty() && updates.front() != '-' && ec == std::errc() && at == end) {
    v.updates = count;
  }
  return v;
}

// Cells a and b of one column, each with the values of its row.
int Compare(size_t column, std::string_view a, std::string_view b, bool descending) {
  const RowValues va = ValuesFor(a, a), vb = ValuesFor(b, b);
  return detail::CompareCells(a, detail::MakeSortKey(column, a, &va), b,
                              detail::MakeSortKey(column, b, &vb), descending);
}

// Ascending: -1 when a sorts before b, 1 after, 0 for a tie. Descending turns every answer
// but those with "🤷", which sorts last either way.
TEST(SortKeyTest, ComparisonsOfEachKindOfColumn) {
  struct Case {
    AppColumn column;
    std::string a, b;
    int ascending;
  } cases[] = {
      // Version: version-tag order; texts that do not parse after every tag, "🤷" last.
      {kVersionColumn, "1.2.0+5.4", "1.3.0+5.4", -1},
      {kVersionColumn, "1.10.0", "1.9.0", 1},  // by number, not by text
      {kVersionColumn, "2.0.0+6.0", "10.0.0", -1},
      {kVersionColumn, "1.2.3", "1.2", -1},  // fewer parts are greater
      {kVersionColumn, "9.9", "1", -1},
      {kVersionColumn, "v1.2.3", "1.2.3", 0},  // neither is greater
      {kVersionColumn, "1.2.3-rc1", "1.2.3", 0},
      {kVersionColumn, "01.2.3", "1.2.3", 0},
      {kVersionColumn, "1.0.0+1", "1.0.0+2", 0},
      {kVersionColumn, "latest", "99.9.9", 1},
      {kVersionColumn, "8f0e2c1", "0.0.1", 1},  // a commit hash does not parse
      {kVersionColumn, "1.2.3.4", "0.1", 1},
      {kVersionColumn, "Latest", "abc", 1},  // among themselves by text, case aside
      {kVersionColumn, "LATEST", "latest", 0},
      {kVersionColumn, "latest", kU, -1},
      {kVersionColumn, kU, "0.0.1", 1},
      {kVersionColumn, kU, kU, 0},
      // Updates: by number, "✅" as 0; a text that is no number after the numbers.
      {kUpdatesColumn, "3", "12", -1},
      {kUpdatesColumn, "✅", "1", -1},
      {kUpdatesColumn, "✅", "0", 0},
      {kUpdatesColumn, "007", "7", 0},
      {kUpdatesColumn, "", "5", 1},                         // no updates text
      {kUpdatesColumn, "99999999999999999999999", "5", 1},  // too large to be a count
      {kUpdatesColumn, "-1", "5", 1},
      {kUpdatesColumn, "", kU, -1},
      {kUpdatesColumn, kU, "✅", 1},
      {kUpdatesColumn, kU, kU, 0},
      // The others: by text without regard to letter case.
      {kDomainColumn, "alpha.test", "Beta.test", -1},
      {kDomainColumn, "Web.test", "web.test", 0},
      {kDomainColumn, "ÄRGER.test", "ärger.test", 0},
      {kDomainColumn, "a.test", "a.test.org", -1},
      {kServerColumn, "", "a", -1},
      {kRecipeColumn, "Zammad", "wordpress", 1},
      {kStatusColumn, "deployed", kU, -1},
      {kChaosColumn, "false", "true", -1},
      {kChaosVersionColumn, "8f0e2c1+U", "8F0E2C1+u", 0},
      {kAutoUpdateColumn, kU, "zzz", 1},
      {kAutoUpdateColumn, "10", "9", -1},  // texts, not numbers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + ": " + c.a + " vs " + c.b);
    EXPECT_EQ(Compare(c.column, c.a, c.b, false), c.ascending);
    EXPECT_EQ(Compare(c.column, c.b, c.a, false), -c.ascending);
    const bool undetermined = c.a == kU || c.b == kU;
    EXPECT_EQ(Compare(c.column, c.a, c.b, true), undetermined ? c.ascending : -c.ascending);
  }
}

// The Version key orders every pair of tags as IsGreaterThan does.
TEST(SortKeyTest, VersionOrderIsTheVersionTagOrder) {
  const std::vector<std::string> tags = {"0.0.1",
                                         "1.2.3",
                                         "1.2.4",
                                         "v1.2.3",
                                         "1.2.3-rc1",
                                         "1.10.0",
                                         "1.9.9",
                                         "01.2.3",
                                         "2.0.0+6",
                                         "1.2",
                                         "1.10",
                                         "9.9",
                                         "1",
                                         "10",
                                         "0",
                                         "123456",
                                         "1.2.3+a",
                                         "4.0-rc",
                                         "v2",
                                         "9223372036854775807.0.0",
                                         "9223372036854775806.1.1"};
  for (const auto& a : tags) {
    for (const auto& b : tags) {
      auto ta = versiontag::Parse(a), tb = versiontag::Parse(b);
      ASSERT_TRUE(ta && tb) << a << " " << b;
      const int want = tb->IsGreaterThan(*ta) ? -1 : (ta->IsGreaterThan(*tb) ? 1 : 0);
      EXPECT_EQ(Compare(kVersionColumn, a, b, false), want) << a << " vs " << b;
    }
  }
}

TEST(SortKeyTest, OStepsThroughEveryColumnAndBack) {
  std::optional<size_t> column;
  std::vector<size_t> seen;
  for (int i = 0; i < 10; ++i) {
    column = detail::NextSortColumn(column);
    if (!column) break;
    seen.push_back(*column);
  }
  EXPECT_EQ(seen, (std::vector<size_t>{kDomainColumn, kServerColumn, kRecipeColumn, kStatusColumn,
                                       kVersionColumn, kUpdatesColumn, kChaosColumn,
                                       kChaosVersionColumn, kAutoUpdateColumn}));
  EXPECT_FALSE(column.has_value());
}

std::vector<std::string> Titles(const Model& m) {
  std::vector<std::string> titles;
  for (const auto& c : m.table.Columns()) titles.push_back(c.title);
  return titles;
}

// The apps of the visible rows, top to bottom, by name.
std::vector<std::string> Shown(const Model& m) {
  std::vector<std::string> names;
  for (size_t i : m.table.VisibleIndices())
    names.emplace_back((*m.apps)[m.table.Rows()[i]->id].name);
  return names;
}

std::string HighlightedName(const Model& m) {
  const size_t row = m.table.VisibleIndices().at(m.table.Highlighted());
  return std::string((*m.apps)[m.table.Rows()[row]->id].name);
}

// Five apps in the configured order a, b, c, d, e; their versions and updates as a result
// left them.
Model Versioned() {
  std::vector<config::App> apps = {MakeApp("a", "s2", "Wiki"), MakeApp("b", "s1", "blog"),
                                   MakeApp("c", "s2", "chat"), MakeApp("d", "s1", "Blog"),
                                   MakeApp("e", "s3", "wiki")};
  Model m = Built(std::move(apps));
  const char* versions[] = {"1.10.0", kUnknown.data(), "latest", "1.9.0", "1.10.0"};
  const char* updates[] = {"2", kUnknown.data(), "✅", "12", ""};
  std::vector<std::pair<size_t, widgets::Row>> rows;
  auto values = std::make_shared<RowValueList>();
  for (size_t i = 0; i < 5; ++i) {
    widgets::Row row = *m.table.Rows()[i];
    FillAbsentCells(row, (*m.apps)[row.id]);
    row.cells[kVersionColumn] = versions[i];
    row.cells[kUpdatesColumn] = updates[i];
    rows.emplace_back(i, std::move(row));
    values->push_back(std::make_shared<const RowValues>(ValuesFor(versions[i], updates[i])));
  }
  m.table.ReplaceRows(std::move(rows));
  m.values = std::move(values);
  return m;
}

Model PressTimes(Model m, std::string_view key, int times) {
  for (int i = 0; i < times; ++i) m = Press(std::move(m), key);
  return m;
}

TEST(DashboardSortTest, OSortsByEachColumnInTurnWithItsMark) {
  Model m = Versioned();
  const std::vector<std::string> plain = Titles(m);
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  struct Step {
    size_t column;
    std::vector<std::string> ascending, descending;
  } steps[] = {
      {kDomainColumn, {"a", "b", "c", "d", "e"}, {"e", "d", "c", "b", "a"}},
      // Ties keep the configured order, in both directions.
      {kServerColumn, {"b", "d", "a", "c", "e"}, {"e", "a", "c", "b", "d"}},
      {kRecipeColumn, {"b", "d", "c", "a", "e"}, {"a", "e", "c", "b", "d"}},
      {kStatusColumn, {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},  // all "🤷"
      // "latest" after the tags, "🤷" last also when turned.
      {kVersionColumn, {"d", "a", "e", "c", "b"}, {"c", "a", "e", "d", "b"}},
      {kUpdatesColumn, {"c", "a", "d", "e", "b"}, {"e", "d", "a", "c", "b"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(plain[step.column]);
    m = Press(std::move(m), "o");
    EXPECT_EQ(m.sort.column, step.column);
    if (m.sort.descending) m = Press(std::move(m), "O");
    EXPECT_EQ(Shown(m), step.ascending);
    std::vector<std::string> titles = plain;
    titles[step.column] += " ▲";
    EXPECT_EQ(Titles(m), titles);
    m = Press(std::move(m), "O");
    EXPECT_EQ(Shown(m), step.descending);
    titles[step.column] = plain[step.column] + " ▼";
    EXPECT_EQ(Titles(m), titles);
  }
  m = PressTimes(std::move(m), "o", 3);  // Chaos, Chaos version, Auto-update
  EXPECT_EQ(m.sort.column, kAutoUpdateColumn);
  m = Press(std::move(m), "o");  // the configured order again, no mark
  EXPECT_FALSE(m.sort.column.has_value());
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Titles(m), plain);
  EXPECT_EQ(Plain(m), Plain(Versioned()));
}

TEST(DashboardSortTest, NothingSortsUntilOAndOAloneChangesNothing) {
  Model m = Versioned();
  const std::string before = View(m);
  m = Press(std::move(m), "O");
  EXPECT_EQ(m.sort, SortOrder{});
  EXPECT_EQ(View(m), before);
  m = Press(std::move(m), "o");
  EXPECT_EQ(m.sort, (SortOrder{kDomainColumn, false}));
}

TEST(DashboardSortTest, TheMarkIsCutToTheColumnLikeEveryTitle) {
  Model m = Built(testing::ThreeApps(), 60, 12);  // Domain is 7 cells wide, Server 4
  m = Press(std::move(m), "o");
  EXPECT_NE(Plain(m).find("┃Domain…┃Ser…┃"), std::string::npos) << Plain(m);
  m = Built(testing::ThreeApps(), 100, 12);
  m = Press(std::move(m), "O");
  m = PressTimes(std::move(m), "o", 2);
  EXPECT_NE(Plain(m).find("┃Domain       ┃Server…┃"), std::string::npos) << Plain(m);
  m = Press(std::move(m), "O");
  EXPECT_NE(Plain(m).find("┃Domain       ┃Server…┃"), std::string::npos) << Plain(m);
  m = Press(std::move(m), "o");
  EXPECT_NE(Plain(m).find("┃Recipe…┃"), std::string::npos) << Plain(m);
  m = Built(testing::ThreeApps(), 140, 12);
  m = Press(std::move(m), "o");
  EXPECT_NE(Plain(m).find("┃Domain ▲            ┃"), std::string::npos) << Plain(m);
}

// Many apps over pages: the highlight stays on its app through every sort, the page with it.
TEST(DashboardSortTest, TheHighlightStaysOnItsAppAndThePageFollows) {
  std::vector<config::App> apps;
  for (int i = 0; i < 45; ++i) {
    apps.push_back(
        MakeApp(fmt::format("app{:02d}", i), fmt::format("s{}", i % 4), fmt::format("r{}", i % 7)));
  }
  Model m = Built(std::move(apps), 100, 30);  // 20 rows a page
  m = PressTimes(std::move(m), "j", 7);
  ASSERT_EQ(HighlightedName(m), "app07");
  for (const char* key : {"o", "O", "o", "o", "O", "o", "o"}) {
    m = Press(std::move(m), key);
    EXPECT_EQ(HighlightedName(m), "app07") << key;
    const int page = static_cast<int>(m.table.Highlighted() / 20) + 1;
    EXPECT_EQ(m.table.CurrentPage(), page) << key;
    EXPECT_NE(Plain(m).find(std::to_string(page) + "/3┃"), std::string::npos) << Plain(m);
  }
  // Row keys move through the sorted rows.
  m = Press(std::move(m), "j");
  const size_t at = m.table.Highlighted();
  EXPECT_EQ(HighlightedName(m), Shown(m)[at]);
}

TEST(DashboardSortTest, TheFilterAndTheCountsWorkOverTheSortedRows) {
  Model m = PressTimes(Versioned(), "o", 3);  // Recipe
  m = Press(std::move(m), "O");
  m = Press(std::move(m), "/");
  m = Press(std::move(m), "o");  // typed: the filter has focus
  EXPECT_EQ(m.sort, (SortOrder{kRecipeColumn, true}));
  EXPECT_EQ(m.table.FilterValue(), "o");
  m = Press(std::move(m), "O");
  m = Press(std::move(m), "enter");
  EXPECT_EQ(m.table.FilterValue(), "oO");
  EXPECT_EQ(m.sort, (SortOrder{kRecipeColumn, true}));
  m = Press(std::move(m), "backspace");  // no effect: the input has lost focus
  m = Press(std::move(m), "esc");
  m = Press(std::move(m), "/");
  m = Press(std::move(m), "blo");
  m = Press(std::move(m), "enter");
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"b", "d"}));
  EXPECT_TRUE(Plain(m).starts_with("Servers: 1, Apps: 2, Recipes: 2\n")) << Plain(m);
  m = Press(std::move(m), "o");  // Status: all "🤷", the configured order
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"b", "d"}));
  m = Press(std::move(m), "esc");
  m = Press(std::move(m), "O");  // Status the other way: "🤷" stays in the configured order
  EXPECT_EQ(Shown(m), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  std::vector<std::string> polled;
  for (const auto& app : testing::FilteredApps(m)) polled.emplace_back(app.name);
  EXPECT_EQ(polled, Shown(m));
}

// A sort before the table is built applies to the table when it comes.
TEST(DashboardSortTest, OBeforeTheTableIsBuilt) {
  Model m = InitialModel(testing::ThreeApps());
  m = Press(std::move(m), "o");
  m = Press(std::move(m), "O");
  EXPECT_EQ(View(m), "Servers: 2, Apps: 3, Recipes: 2\n\nravlin v0.1.0");
  widgets::Table built = BuildAppTable(m.apps, 100, 30);
  m = Update(std::move(m), InitTableMsg{std::move(built)}).first;
  EXPECT_EQ(Shown(m),
            (std::vector<std::string>{"wiki.example.com", "chat.example.org", "blog.example.org"}));
  EXPECT_EQ(m.table.Columns()[kDomainColumn].title, "Domain ▼");
}

TEST(DashboardSortTest, AResultThatChangesTheSortedColumnSortsAgain) {
  Model m = PressTimes(Built(testing::ThreeApps()), "o", 5);  // Version
  m = Press(std::move(m), "j");                               // chat
  ASSERT_EQ(HighlightedName(m), "chat.example.org");
  const Model earlier = m;
  server::AppStatuses statuses = {
      {"a", {{"chat_example_org", {.deployed = true, .version = "2.0.0"}}}},
      {"b", {{"wiki_example_com", {.deployed = true, .version = "1.0.0"}}}},
  };
  m = Update(std::move(m), AppsDeployStatusMsg{statuses}).first;
  EXPECT_EQ(Shown(m),
            (std::vector<std::string>{"wiki.example.com", "chat.example.org", "blog.example.org"}));
  EXPECT_EQ(HighlightedName(m), "chat.example.org");
  EXPECT_EQ(Shown(earlier),
            (std::vector<std::string>{"blog.example.org", "chat.example.org", "wiki.example.com"}));

  // A result that leaves the sorted column as it was leaves the order too.
  m = PressTimes(std::move(m), "o", 3);  // Chaos version
  m = Press(std::move(m), "O");
  const auto order = Shown(m);
  statuses["a"]["blog_example_org"] = {.deployed = true, .version = "3.0.0", .chaos = "true"};
  statuses["a"]["chat_example_org"].chaos_version = "";
  m = Update(std::move(m), AppsDeployStatusMsg{statuses}).first;
  EXPECT_EQ(Shown(m), order);
  // One that changes it sorts again.
  statuses["b"]["wiki_example_com"].chaos_version = "1.0";
  m = Update(std::move(m), AppsDeployStatusMsg{statuses}).first;
  EXPECT_EQ(Shown(m),
            (std::vector<std::string>{"wiki.example.com", "blog.example.org", "chat.example.org"}));
  EXPECT_EQ(HighlightedName(m), "chat.example.org");
}

}  // namespace
}  // namespace ravlin::dashboard
