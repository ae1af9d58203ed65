// Sorting by a column ("o" steps the column, "O" turns the direction) as the operator meets
// it: in the built program, in a terminal; on polled rows against the test bed's servers,
// the catalogue from a local endpoint.
#include <gtest/gtest.h>

#include <filesystem>

#include "pty_harness.h"
#include "support/temp_dir.h"
#include "test_local_catalogue.h"
#include "testbed_poll.h"
#include "testbed/testbed_env.h"

namespace ravlin::e2e {
namespace {

constexpr int kCols = 110;

// The domains of the table's rows, top to bottom.
std::vector<std::string> Domains(const std::vector<std::string>& lines) {
  std::vector<std::string> domains;
  for (const auto& line : lines) {
    if (!line.starts_with("┃") || line.find(".test ") == std::string::npos) continue;
    const size_t start = std::string("┃").size();
    std::string cell = line.substr(start, line.find("┃", start) - start);
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    domains.push_back(cell);
  }
  return domains;
}

// The header's titles.
std::vector<std::string> Titles(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (!line.starts_with("┃Domain")) continue;
    std::vector<std::string> titles;
    const std::string sep = "┃";
    for (size_t at = sep.size(), next; (next = line.find(sep, at)) != std::string::npos;
         at = next + sep.size()) {
      std::string t = line.substr(at, next - at);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      titles.push_back(t);
    }
    return titles;
  }
  return {};
}

class SortPtyTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyProcess> Start(const std::map<std::string, std::string>& extra = {}) {
    PtyOptions o;
    o.rows = 30;
    o.cols = kCols;
    o.env = TestEnv(home_.Path());
    for (const auto& [k, v] : extra) o.env[k] = v;
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    return p;
  }

  static void Key(PtyProcess& p, std::string_view key) {
    p.Write(key);
    p.Settle(200ms);
  }

  // The app the detail box names: the highlighted row's.
  static std::string HighlightedApp(PtyProcess& p) {
    Key(p, "d");
    std::string app;
    for (const auto& line : p.Lines()) {
      size_t at = line.find("┃ App ");
      if (at == std::string::npos) continue;
      app = line.substr(at + std::string("┃ App ").size());
      app = app.substr(app.find_first_not_of(' '));
      app = app.substr(0, app.find(' '));
    }
    Key(p, "\x1b");
    return app;
  }

  testsupport::TempDir home_;
};

TEST_F(SortPtyTest, OStepsTheColumnAndOTurnsIt) {
  WriteApps(home_.Path(), {{"beta", "s2", "Zeta", "beta.test"},
                           {"alpha", "s3", "eta", "Alpha.test"},
                           {"gamma", "s1", "theta", "gamma.test"}});
  auto p = Start();
  const std::vector<std::string> plain = {"Domain", "Server",        "Recipe",
                                          "Status", "Version",       "Updates",
                                          "Chaos",  "Chaos version", "Auto-up…"};
  const std::vector<std::string> configured = {"Alpha.test", "beta.test", "gamma.test"};
  EXPECT_EQ(Titles(p->Lines())[0], "Domain");
  EXPECT_EQ(Domains(p->Lines()), configured);
  Key(*p, "O");  // nothing is sorted: nothing to turn
  EXPECT_EQ(Titles(p->Lines())[0], "Domain");
  EXPECT_EQ(HighlightedApp(*p), "alpha");
  Key(*p, "j");
  EXPECT_EQ(HighlightedApp(*p), "beta");

  struct Step {
    const char* key;
    size_t column;
    const char* title;
    std::vector<std::string> rows;
  } steps[] = {
      {"o", 0, "Domain ▲", {"Alpha.test", "beta.test", "gamma.test"}},
      {"O", 0, "Domain ▼", {"gamma.test", "beta.test", "Alpha.test"}},
      {"o", 1, "Server ▼", {"Alpha.test", "beta.test", "gamma.test"}},
      {"O", 1, "Server ▲", {"gamma.test", "beta.test", "Alpha.test"}},
      {"o", 2, "Recipe ▲", {"Alpha.test", "gamma.test", "beta.test"}},  // letter case aside
      {"O", 2, "Recipe ▼", {"beta.test", "gamma.test", "Alpha.test"}},
      {"o", 3, "Status ▼", configured},  // every cell "🤷": the configured order
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.key) + " " + step.title);
    Key(*p, step.key);
    auto titles = Titles(p->Lines());
    ASSERT_EQ(titles.size(), 9u) << p->Text();
    for (size_t c = 0; c < titles.size(); ++c) {
      EXPECT_EQ(titles[c], c == step.column ? step.title : plain[c]) << p->Text();
    }
    EXPECT_EQ(Domains(p->Lines()), step.rows) << p->Text();
    EXPECT_EQ(HighlightedApp(*p), "beta");  // the highlight stays on its app
  }
  // While the filter has focus "o" and "O" are typed.
  Key(*p, "/");
  Key(*p, "o");
  Key(*p, "O");
  EXPECT_NE(p->Text().find(" /oO"), std::string::npos) << p->Text();
  EXPECT_EQ(Titles(p->Lines())[3], "Status ▼");
  Key(*p, "\r");
  Key(*p, "\x1b");
  for (int i = 0; i < 6; ++i) Key(*p, "o");  // on to the configured order
  EXPECT_EQ(Titles(p->Lines()), plain);
  EXPECT_EQ(Domains(p->Lines()), configured);
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// A narrow column cuts its title and its mark like any title.
TEST_F(SortPtyTest, TheMarkIsCutToTheColumn) {
  WriteApps(home_.Path(), {{"a", "s", "r", "a.test"}});
  PtyOptions o;
  o.rows = 20;
  o.cols = 60;
  o.env = TestEnv(home_.Path());
  auto p = PtyProcess::Start(RAVLIN_BINARY, o);
  ASSERT_TRUE(p->WaitForText("1/1")) << p->Text();
  p->Settle();
  Key(*p, "o");
  EXPECT_EQ(Titles(p->Lines())[0], "Domain…") << p->Text();
  for (int i = 0; i < 4; ++i) Key(*p, "o");
  EXPECT_EQ(Titles(p->Lines())[4], "Versio…") << p->Text();  // 7 cells for "Version ▲"
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// Catalogue versions per recipe, as in the poll tests: rweb has 3 newer than 1.2.0+5.4,
// rchaos none, rmixed 2; rsolo is missing (none newer).
constexpr const char* kCatalogue = R"({
  "rweb": {"name": "rweb", "versions": [
    {"1.2.0+5.4": {"app": {"image": "web", "tag": "5.4"}},
     "1.3.0+5.4": {"app": {"image": "web", "tag": "5.4"}}},
    {"2.0.0+6.0": {"app": {"image": "web", "tag": "6.0"}}, "latest": {}},
    {"1.3.0+5.4": {"app": {"image": "web", "tag": "5.4"}}}]},
  "rchaos": {"name": "rchaos", "versions": [{"3.0.0+1.9": {}}, {"3.1.0+2.0": {}}]},
  "rmixed": {"name": "rmixed", "versions": [{"v0.3.1+1.0": {}, "0.3.2+1.0": {}, "0.4": {}}]},
  "rghost": {"name": "rghost", "versions": [{"9.0.0": {}}]}
})";

class TestbedSortPtyTest : public SortPtyTest {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    // The bed's stacks; ghost is deployed nowhere, plain has no version label of its own.
    WriteApps(home_.Path(), {{"chaos", "tb-swarm1", "rchaos", "chaos.test"},
                             {"ghost", "tb-swarm1", "rghost", "ghost.test"},
                             {"mixed", "tb-swarm1", "rmixed", "mixed.test"},
                             {"plain", "tb-swarm1", "rplain", "plain.test"},
                             {"solo", "tb-swarm2", "rsolo", "solo.test"},
                             {"web", "tb-swarm1", "rweb", "web.test"}});
    std::filesystem::create_directories(home_.Sub(".murn/catalogue"));  // no clone
    ASSERT_TRUE(catalogue_.Start(service_.Path(), kCatalogue));
  }

  std::unique_ptr<PtyProcess> StartPolling() { return Start(TestbedPollEnv(bed_, catalogue_)); }

  testbed::Env bed_;
  testsupport::TempDir service_;
  LocalCatalogue catalogue_;
};

TEST_F(TestbedSortPtyTest, VersionAndUpdatesOrdersOfPolledRows) {
  auto p = StartPolling();
  PollToTheEnd(*p);
  ASSERT_EQ(RowCells(p->Lines(), "web.test"),
            (Cells{"deployed", "1.2.0+5.4", "3", "🤷", "🤷", "false"}))
      << p->Text();
  for (int i = 0; i < 5; ++i) Key(*p, "o");
  EXPECT_EQ(Titles(p->Lines())[4], "Version ▲") << p->Text();
  // By version tag; the rows without one last, in the configured order.
  EXPECT_EQ(Domains(p->Lines()),
            (std::vector<std::string>{"solo.test", "mixed.test", "web.test", "chaos.test",
                                      "ghost.test", "plain.test"}))
      << p->Text();
  Key(*p, "O");
  EXPECT_EQ(Titles(p->Lines())[4], "Version ▼") << p->Text();
  EXPECT_EQ(Domains(p->Lines()),
            (std::vector<std::string>{"chaos.test", "web.test", "mixed.test", "solo.test",
                                      "ghost.test", "plain.test"}))
      << p->Text();
  Key(*p, "o");
  EXPECT_EQ(Titles(p->Lines())[5], "Updates ▼") << p->Text();
  // By number, "✅" as 0 (ties in the configured order), "🤷" still last.
  EXPECT_EQ(Domains(p->Lines()),
            (std::vector<std::string>{"web.test", "mixed.test", "chaos.test", "solo.test",
                                      "ghost.test", "plain.test"}))
      << p->Text();
  Key(*p, "O");
  EXPECT_EQ(Titles(p->Lines())[5], "Updates ▲") << p->Text();
  EXPECT_EQ(Domains(p->Lines()), (std::vector<std::string>{"chaos.test", "solo.test", "mixed.test",
                                                           "web.test", "ghost.test", "plain.test"}))
      << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// Sorted by Version before the poll (every cell "🤷": the configured order), the result
// sorts the rows again at once, the highlight still on its app.
TEST_F(TestbedSortPtyTest, TheHighlightStaysOnItsAppThroughASortAndAResult) {
  auto p = StartPolling();
  Key(*p, "j");
  Key(*p, "j");
  ASSERT_EQ(HighlightedApp(*p), "mixed");
  for (int i = 0; i < 5; ++i) Key(*p, "o");
  Key(*p, "O");
  EXPECT_EQ(Domains(p->Lines()), (std::vector<std::string>{"chaos.test", "ghost.test", "mixed.test",
                                                           "plain.test", "solo.test", "web.test"}))
      << p->Text();
  EXPECT_EQ(HighlightedApp(*p), "mixed");
  PollToTheEnd(*p);
  EXPECT_EQ(Domains(p->Lines()),
            (std::vector<std::string>{"chaos.test", "web.test", "mixed.test", "solo.test",
                                      "ghost.test", "plain.test"}))
      << p->Text();
  EXPECT_EQ(HighlightedApp(*p), "mixed");
  Key(*p, "j");
  EXPECT_EQ(HighlightedApp(*p), "solo");  // the row keys walk the sorted rows
  p->Write("q");
  ExpectQuitsRestored(*p);
}

}  // namespace
}  // namespace ravlin::e2e
