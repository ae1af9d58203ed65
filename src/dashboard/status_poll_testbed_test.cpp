// The status poll against real servers: the test bed's Engines over real ssh, and
// the catalogue's web document in memory.
#include <gtest/gtest.h>

#include <filesystem>

#include "dashboard/app_table.h"
#include "dashboard/status_poll.h"
#include "dashboard/test_catalogue.h"
#include "dashboard/test_model.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"

namespace ravlin::dashboard {
namespace {

constexpr const char* kCatalogue = R"({
  "webr": {"versions": [{"1.2.0+5.4": {}}, {"1.3.0+5.4": {}}, {"2.0.0+6.0": {}}, {"latest": {}}]},
  "solor": {"versions": [{"0.1.0": {}}, {"0.0.9": {}}]}
})";

config::App MakeApp(const std::string& name, const std::string& recipe, const std::string& server,
                    config::EnvMap env = {}) {
  env.emplace("RECIPE", recipe);
  auto app = config::detail::NewApp(std::move(env), name, {"/nowhere/" + name + ".env", server});
  EXPECT_TRUE(app.has_value());
  return *app;
}

// The poll of every row of apps, and the model with its answer.
struct Polled {
  Msg msg;
  Model m;
};

class TestbedStatusPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    settings_.server = testbed::Env::Load().ServerSettings();
    auto& c = settings_.catalogue;
    c.murn_dir = home_.Path();
    c.catalogue_dir = home_.Sub("catalogue");
    c.recipes_json = home_.Sub("catalogue/recipes.json");
    std::filesystem::create_directory(c.catalogue_dir);  // present: no clone
    web_->Serve(kCatalogue, testsupport::HttpDate(std::chrono::system_clock::now()));
    testing::UseWeb(c, web_);
  }

  // Every row of apps polled as "s" polls them, and the answer given to the model.
  Polled Poll(std::vector<config::App> apps) {
    Model m = testing::Built(std::move(apps));
    Msg msg = GetAppsDeployStatus(PollRequestFor(m), settings_);
    Model answered = Update(m, msg).first;
    return {std::move(msg), std::move(answered)};
  }

  testsupport::TempDir home_;
  std::shared_ptr<testing::CatalogueWeb> web_ = std::make_shared<testing::CatalogueWeb>();
  PollSettings settings_;
};

std::string Cell(const Model& m, size_t row, size_t column) {
  return std::string(m.table.Rows()[row]->Cell(column));
}

TEST_F(TestbedStatusPoll, FillsStatusesAndUpdates) {
  std::vector<config::App> apps = {
      MakeApp("web", "webr", "tb-swarm1"),       // 1.2.0+5.4: two newer, "latest" skipped
      MakeApp("chaos", "unknown", "tb-swarm1"),  // recipe missing: no newer version
      MakeApp("solo", "solor", "tb-swarm2"),     // newest already
      MakeApp("plain", "webr", "tb-swarm1"),     // no version label: no entry
      MakeApp("ghost", "webr", "tb-swarm1"),     // not deployed
  };
  Polled p = Poll(apps);
  auto* result = std::get_if<AppsDeployStatusMsg>(&p.msg);
  ASSERT_NE(result, nullptr) << std::get<ErrorMsg>(p.msg).err.message;
  ASSERT_TRUE(result->statuses.contains("tb-swarm1") && result->statuses.contains("tb-swarm2"));
  const auto& st = result->statuses.at("tb-swarm1");

  ASSERT_TRUE(st.contains("web"));
  EXPECT_TRUE(st.at("web").deployed);
  EXPECT_EQ(st.at("web").version, "1.2.0+5.4");
  EXPECT_EQ(st.at("web").auto_update, "false");
  EXPECT_EQ(Cell(p.m, 0, kUpdatesColumn), "2");
  EXPECT_EQ(Cell(p.m, 1, kUpdatesColumn), "✅");
  EXPECT_EQ(st.at("chaos").chaos, "true");
  EXPECT_EQ(Cell(p.m, 2, kUpdatesColumn), "✅");
  EXPECT_FALSE(st.contains("plain"));
  EXPECT_FALSE(st.contains("ghost"));
  // Stacks of the polled servers that no polled app asked for are there too; the
  // answer names the apps it counts for.
  ASSERT_TRUE(st.contains("multi"));
  EXPECT_EQ(result->app_ids, (std::vector<size_t>{0, 1, 2, 3, 4}));
  ASSERT_NE(result->catalogue, nullptr);
  EXPECT_EQ(result->catalogue->Find("webr")->texts,
            (std::vector<std::string>{"1.2.0+5.4", "1.3.0+5.4", "2.0.0+6.0", "latest"}));

  // The rows as the table shows them.
  auto row = [&](size_t i) {
    std::vector<std::string> cells;
    for (size_t c = kStatusColumn; c < kAppColumns; ++c) cells.push_back(Cell(p.m, i, c));
    return cells;
  };
  using Cells = std::vector<std::string>;
  EXPECT_EQ(row(0), (Cells{"deployed", "1.2.0+5.4", "2", "🤷", "🤷", "false"}));
  EXPECT_EQ(row(1), (Cells{"deployed", "3.1.0+2.0", "✅", "true", "8f0e2c1+U", "true"}));
  EXPECT_EQ(row(2), (Cells{"deployed", "0.1.0", "✅", "🤷", "🤷", "false"}));
  EXPECT_EQ(row(3), (Cells{"🤷", "🤷", "🤷", "🤷", "🤷", "🤷"}));
  EXPECT_EQ(row(4), (Cells{"🤷", "🤷", "🤷", "🤷", "🤷", "🤷"}));
  // The model keeps what each server said.
  ASSERT_NE(p.m.statuses, nullptr);
  EXPECT_EQ(*p.m.statuses, result->statuses);
}

// Two apps whose stacks share a name, on two servers with different versions of it:
// each row shows its own server's, whichever server answers first.
TEST_F(TestbedStatusPoll, SameStackOnTwoServersShowsEachServersOwnVersion) {
  std::vector<config::App> apps = {MakeApp("one", "webr", "tb-swarm1", {{"STACK_NAME", "shared"}}),
                                   MakeApp("two", "webr", "tb-swarm2", {{"STACK_NAME", "shared"}})};
  ASSERT_EQ(apps[0].StackName(), apps[1].StackName());
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    Polled p = Poll(apps);
    ASSERT_TRUE(std::holds_alternative<AppsDeployStatusMsg>(p.msg))
        << std::get<ErrorMsg>(p.msg).err.message;
    EXPECT_EQ(Cell(p.m, 0, kVersionColumn), "1.0.0+1");
    EXPECT_EQ(Cell(p.m, 1, kVersionColumn), "2.0.0+2");
    EXPECT_EQ(Cell(p.m, 0, kStatusColumn), "deployed");
    EXPECT_EQ(Cell(p.m, 1, kStatusColumn), "deployed");
    // Counted from each row's own version: 1.2.0, 1.3.0 and 2.0.0 are newer than 1.0.0.
    EXPECT_EQ(Cell(p.m, 0, kUpdatesColumn), "3");
    EXPECT_EQ(Cell(p.m, 1, kUpdatesColumn), "✅");
  }
}

// An app whose stack runs only on another server: nothing of it is deployed on its own.
TEST_F(TestbedStatusPoll, StackOnlyOnAnotherServerIsNotDeployed) {
  Polled p = Poll({MakeApp("solo", "solor", "tb-swarm1"), MakeApp("web", "webr", "tb-swarm2")});
  ASSERT_TRUE(std::holds_alternative<AppsDeployStatusMsg>(p.msg))
      << std::get<ErrorMsg>(p.msg).err.message;
  for (size_t i : {0, 1}) {
    for (size_t c = kStatusColumn; c < kAppColumns; ++c) EXPECT_EQ(Cell(p.m, i, c), "🤷") << i;
  }
}

TEST_F(TestbedStatusPoll, NoAppsStillReadsTheCatalogue) {
  Msg msg = GetAppsDeployStatus({}, settings_);
  auto* result = std::get_if<AppsDeployStatusMsg>(&msg);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->statuses.empty());
  EXPECT_GE(web_->Requests(), 1u);
}

TEST_F(TestbedStatusPoll, FirstFailureIsTheAnswer) {
  Msg msg = Poll({MakeApp("a", "webr", "tb-inactive")}).msg;
  ASSERT_TRUE(std::holds_alternative<ErrorMsg>(msg));
  EXPECT_EQ(std::get<ErrorMsg>(msg).err.message, "swarm mode not enabled on tb-inactive?");
  EXPECT_EQ(web_->Requests(), 0u) << "the catalogue is read only after the servers answered";

  // Offline, and no cache file to fall back to: the read error ends the poll.
  web_->GoAway();
  msg = Poll({MakeApp("web", "webr", "tb-swarm1")}).msg;
  ASSERT_TRUE(std::holds_alternative<ErrorMsg>(msg));
  EXPECT_NE(std::get<ErrorMsg>(msg).err.message.find("recipes.json"), std::string::npos)
      << std::get<ErrorMsg>(msg).err.message;
}

}  // namespace
}  // namespace ravlin::dashboard
