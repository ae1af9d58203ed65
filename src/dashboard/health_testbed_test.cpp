// Health and reasons from the real services of the bed's health daemon, over ssh:
// a stack at full strength, one degraded, two down (a missing image, an unmet
// constraint), one crashing with exit 3, one scaled to zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dashboard/health.h"
#include "server/client.h"
#include "server/error_details.h"
#include "server/stack.h"
#include "server/task_decode.h"
#include "testbed/testbed_env.h"

namespace ravlin::dashboard {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using testbed::WaitFor;

// The bed's services settle within seconds of its start; a crashing task runs for a
// moment now and then, and a rejected one is replaced every 5 s.
constexpr auto kSettle = 60s;

const std::string kMissingImage =
    "sha256:0000000000000000000000000000000000000000000000000000000000000000";

std::string StackOf(const server::Service& s) {
  auto it = s.spec_labels.find(server::kStackNamespaceLabel);
  return it == s.spec_labels.end() ? std::string() : it->second;
}

// The services of the bed's own stacks: a pty test adds one of its own for a while.
base::Result<std::vector<server::Service>> BedServices(server::EngineClient& cl) {
  static const std::set<std::string> kStacks = {"full",     "degraded", "noimage",
                                                "unplaced", "crashing", "zero"};
  auto services = server::GetAllDeployedServices(cl);
  if (services) {
    std::erase_if(*services, [](const server::Service& s) { return !kStacks.contains(StackOf(s)); });
  }
  return services;
}

// Each stack's Status cell, as one service list gives it.
std::map<std::string, std::string> Cells(const std::vector<server::Service>& services) {
  std::map<std::string, std::vector<ServiceCounts>> counts;
  for (const auto& s : services) counts[StackOf(s)].push_back(CountsOf(s));
  std::map<std::string, std::string> cells;
  for (const auto& [stack, c] : counts) cells[stack] = HealthText(SumHealth(c));
  return cells;
}

class TestbedHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    server_ = bed_.Get("HEALTH_SERVER");
    ASSERT_FALSE(server_.empty()) << "the bed has no health daemon: start it again";
  }
  std::shared_ptr<server::EngineClient> Client(std::optional<std::string> api = std::nullopt) {
    server::Settings s = bed_.ServerSettings();
    s.api_version = std::move(api);
    auto cl = server::New(server_, s);
    EXPECT_TRUE(cl) << cl.error().Text();
    return cl ? *cl : nullptr;
  }

  testbed::Env bed_;
  std::string server_;
};

TEST_F(TestbedHealth, CellsFromTheCountsOfTheServiceList) {
  auto cl = Client();
  ASSERT_NE(cl, nullptr);
  const std::map<std::string, std::string> want = {
      {"full", "deployed"},          // a replicated service and a global one
      {"degraded", "degraded 1/2"},  // at most one replica per node, on one node
      {"noimage", "down 0/1"},      {"unplaced", "down 0/1"},
      {"crashing", "down 0/1"},     {"zero", "deployed 0/0"},
  };
  std::map<std::string, std::string> got;
  std::string failed;
  WaitFor(
      [&] {
        auto services = BedServices(*cl);
        if (!services) failed = services.error().Text();
        if (services) got = Cells(*services);
        return got == want;
      },
      kSettle);
  EXPECT_EQ(got, want) << failed;

  // Down first, then degraded, then the rest.
  auto services = BedServices(*cl);
  ASSERT_TRUE(services) << services.error().Text();
  std::map<std::string, std::vector<ServiceCounts>> counts;
  for (const auto& s : *services) counts[StackOf(s)].push_back(CountsOf(s));
  EXPECT_EQ(HealthRank(SumHealth(counts["unplaced"])), 0);
  EXPECT_EQ(HealthRank(SumHealth(counts["degraded"])), 1);
  EXPECT_EQ(HealthRank(SumHealth(counts["full"])), 2);
  EXPECT_EQ(HealthRank(SumHealth(counts["zero"])), 2);

  // An Engine asked at API 1.40 sends no counts: every stack reads as before.
  auto old = Client("1.40");
  ASSERT_NE(old, nullptr);
  auto uncounted = BedServices(*old);
  ASSERT_TRUE(uncounted) << uncounted.error().Text();
  for (const auto& [stack, cell] : Cells(*uncounted)) EXPECT_EQ(cell, "deployed") << stack;
}

// What the detail box is told of each short service, from one task request for all
// of them; the reasons as the Engine gives them.
TEST_F(TestbedHealth, ReasonsOfTheShortServicesFromOneTaskList) {
  auto cl = Client();
  ASSERT_NE(cl, nullptr);
  struct Want {
    std::string state;
    std::string error;
    bool failures;  // failed or rejected in the last 15 min
  };
  const std::map<std::string, Want> want = {
      {"noimage_app", {"rejected", "No such image: " + kMissingImage, true}},
      {"unplaced_app",
       {"pending", "no suitable node (scheduling constraints not satisfied on 1 node)", false}},
      {"degraded_app", {"pending", "no suitable node (max replicas per node limit exceed)", false}},
      // Between restarts its newest task waits: the error is an older one's.
      {"crashing_app", {"", "task: non-zero exit (3)", true}},
  };
  std::map<std::string, std::string> names;  // short service ID → name
  std::map<std::string, ServiceReason> reasons;
  std::vector<server::Task> tasks;
  std::string failed;
  auto settled = [&] {
    auto services = BedServices(*cl);
    if (!services) {
      failed = services.error().Text();
      return false;
    }
    names.clear();
    for (const auto& s : *services) {
      if (IsShort(CountsOf(s))) names[s.id] = s.name;
    }
    const auto filter = TasksFilterFor(*services);  // short in four stacks: by service
    if (!filter) return false;
    auto listed = cl->TaskList(*filter);
    if (!listed) {
      failed = listed.error().Text();
      return false;
    }
    tasks = std::move(*listed);
    reasons = ReasonsByService(tasks, Clock::now());
    if (names.size() != want.size() || reasons.size() != want.size()) return false;
    for (const auto& [id, reason] : reasons) {
      auto w = want.find(names[id]);
      if (w == want.end() || reason.error != w->second.error ||
          (!w->second.state.empty() && reason.state != w->second.state) ||
          (reason.recent_failures > 0) != w->second.failures) {
        return false;
      }
    }
    return true;
  };
  WaitFor(settled, kSettle);
  std::map<std::string, std::string> got;  // name → what the box would say
  for (const auto& [id, reason] : reasons) got[names[id]] = reason.error;
  std::map<std::string, std::string> errors;
  for (const auto& [name, w] : want) errors[name] = w.error;
  ASSERT_EQ(got, errors) << failed;

  for (const auto& [id, reason] : reasons) {
    const std::string& name = names[id];
    SCOPED_TRACE(name);
    const Want& w = want.at(name);
    if (!w.state.empty()) {
      EXPECT_EQ(reason.state, w.state);
    }
    ASSERT_TRUE(reason.age.has_value());
    EXPECT_EQ(StateText(reason), reason.state + " " + AgeText(*reason.age));
    EXPECT_EQ(reason.recent_failures > 0, w.failures) << reason.recent_failures;
    EXPECT_NE(ReasonText(reason).find(reason.error), std::string::npos);
    if (w.failures) {
      EXPECT_EQ(FailuresText(reason), std::to_string(reason.recent_failures) + " failed in 15 min");
    }
  }
  // Only the services asked about; the crash's code is kept.
  bool exit3 = false;
  for (const auto& t : tasks) {
    EXPECT_TRUE(names.contains(t.service_id)) << t.service_id;
    exit3 =
        exit3 || (t.state == "failed" && t.exit_code == 3 && names[t.service_id] == "crashing_app");
  }
  EXPECT_TRUE(exit3);
}

// The tasks of one stack, as `docker stack ps` asks; a service the Engine does not
// know fails a list asked by service.
TEST_F(TestbedHealth, TasksOfOneStackAndOfAServiceGone) {
  auto cl = Client();
  ASSERT_NE(cl, nullptr);
  auto services = BedServices(*cl);
  ASSERT_TRUE(services) << services.error().Text();
  std::set<std::string> full;
  for (const auto& s : *services) {
    if (StackOf(s) == "full") full.insert(s.id);
  }
  ASSERT_EQ(full.size(), 2u);
  std::map<std::string, ServiceReason> reasons;
  WaitFor(
      [&] {
        auto tasks = cl->TaskList(server::StackTasksFilter("full"));
        if (!tasks) return false;
        reasons = ReasonsByService(*tasks, Clock::now());
        return reasons.size() == 2 && std::all_of(reasons.begin(), reasons.end(), [](auto& r) {
                 return r.second.state == "running";
               });
      },
      kSettle);
  std::set<std::string> ids;
  for (const auto& [id, reason] : reasons) {
    ids.insert(id);
    EXPECT_EQ(reason.state, "running");
    EXPECT_EQ(reason.error, "");
    EXPECT_EQ(reason.recent_failures, 0u);
  }
  EXPECT_EQ(ids, full);

  const std::vector<std::string> gone = {"nosuch"};
  auto failed = cl->TaskList(server::ServiceTasksFilter(gone));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "Error response from daemon: service nosuch not found");
  EXPECT_TRUE(failed.error().Is(server::kEngineAnswer));
}

}  // namespace
}  // namespace ravlin::dashboard
