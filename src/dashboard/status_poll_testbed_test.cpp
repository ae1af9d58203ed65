// The status poll against real servers: the test bed's Engines over real ssh,
// and a local HTTP server for the catalogue.
#include <gtest/gtest.h>

#include <filesystem>

#include "dashboard/status_poll.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"

namespace ravlin::dashboard {
namespace {

using testsupport::HttpServer;

constexpr const char* kCatalogue = R"({
  "webr": {"versions": [{"1.2.0+5.4": {}}, {"1.3.0+5.4": {}}, {"2.0.0+6.0": {}}, {"latest": {}}]},
  "solor": {"versions": [{"0.1.0": {}}, {"0.0.9": {}}]}
})";

config::App MakeApp(const std::string& name, const std::string& recipe, const std::string& server) {
  auto app = config::newApp({{"RECIPE", recipe}}, name, {"/nowhere/" + name + ".env", server});
  EXPECT_TRUE(app.has_value());
  return *app;
}

class TestbedStatusPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testbed::Env::SkipReason()) GTEST_SKIP() << *reason;
    settings_.server = testbed::Env::Load().ServerSettings();
    auto& c = settings_.catalogue;
    c.MURN_DIR = home_.Path();
    c.CATALOGUE_DIR = home_.Sub("catalogue");
    c.RECIPES_JSON = home_.Sub("catalogue/recipes.json");
    std::filesystem::create_directory(c.CATALOGUE_DIR);  // present: no clone
    c.http.sleep = [](std::chrono::seconds) {};
    web_.Script("*", "/recipes.json",
                testsupport::Ok(
                    kCatalogue,
                    {{"Last-Modified", testsupport::HttpDate(std::chrono::system_clock::now())}}));
    c.RECIPE_CATALOGUE_URL = web_.Url("/recipes.json");
  }

  testsupport::TempDir home_;
  HttpServer web_;
  PollSettings settings_;
};

TEST_F(TestbedStatusPoll, FillsStatusesAndUpdates) {
  std::vector<config::App> apps = {
      MakeApp("web", "webr", "tb-swarm1"),       // 1.2.0+5.4: two newer, "latest" skipped
      MakeApp("chaos", "unknown", "tb-swarm1"),  // recipe missing: no newer version
      MakeApp("solo", "solor", "tb-swarm2"),     // newest already
      MakeApp("plain", "webr", "tb-swarm1"),     // no version label: no entry
      MakeApp("ghost", "webr", "tb-swarm1"),     // not deployed
  };
  Msg msg = getAppsDeployStatus(apps, settings_);
  auto* result = std::get_if<appsDeployStatusMsg>(&msg);
  ASSERT_NE(result, nullptr) << std::get<errorMsg>(msg).Error();
  const auto& st = result->statuses;

  ASSERT_TRUE(st.contains("web"));
  EXPECT_EQ(st.at("web").status, "deployed");
  EXPECT_EQ(st.at("web").version, "1.2.0+5.4");
  EXPECT_EQ(st.at("web").auto_update, "false");
  EXPECT_EQ(st.at("web").updates, "2");
  EXPECT_EQ(st.at("chaos").updates, "✅");
  EXPECT_EQ(st.at("chaos").chaos, "true");
  EXPECT_EQ(st.at("solo").updates, "✅");
  EXPECT_FALSE(st.contains("plain"));
  EXPECT_FALSE(st.contains("ghost"));
  // Stacks of the polled servers that no polled app asked for keep no "updates".
  ASSERT_TRUE(st.contains("multi"));
  EXPECT_FALSE(st.at("multi").updates.has_value());
}

TEST_F(TestbedStatusPoll, NoAppsStillReadsTheCatalogue) {
  Msg msg = getAppsDeployStatus({}, settings_);
  auto* result = std::get_if<appsDeployStatusMsg>(&msg);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->statuses.empty());
  EXPECT_GE(web_.RequestCount(), 1u);
}

TEST_F(TestbedStatusPoll, FirstFailureIsTheAnswer) {
  Msg msg = getAppsDeployStatus({MakeApp("a", "webr", "tb-inactive")}, settings_);
  ASSERT_TRUE(std::holds_alternative<errorMsg>(msg));
  EXPECT_EQ(std::get<errorMsg>(msg).Error(), "swarm mode not enabled on tb-inactive?");
  EXPECT_EQ(web_.RequestCount(), 0u) << "the catalogue is read only after the servers answered";

  // Offline, and no cache file to fall back to: the read error ends the poll.
  settings_.catalogue.RECIPE_CATALOGUE_URL =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  msg = getAppsDeployStatus({MakeApp("web", "webr", "tb-swarm1")}, settings_);
  ASSERT_TRUE(std::holds_alternative<errorMsg>(msg));
  EXPECT_NE(std::get<errorMsg>(msg).Error().find("recipes.json"), std::string::npos)
      << std::get<errorMsg>(msg).Error();
}

}  // namespace
}  // namespace ravlin::dashboard
