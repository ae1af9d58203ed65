// A stack's health from its services' counts, and a short service's reason from
// its tasks, the time handed in.
#include "dashboard/health.h"

#include <gtest/gtest.h>

#include <limits>

#include "server/stack.h"
#include "server/task_decode.h"

namespace ravlin::dashboard {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::nullopt_t kNone = std::nullopt;

TEST(Health, CellAndRankFromTheCounts) {
  struct Case {
    std::vector<ServiceCounts> services;
    std::string text;
    int rank;
  };
  const Case cases[] = {
      {{{1, 1}}, "deployed", 2},
      {{{1, 1}, {2, 2}}, "deployed", 2},
      {{{0, 1}}, "down 0/1", 0},
      {{{0, 1}, {0, 2}}, "down 0/3", 0},
      {{{1, 3}}, "degraded 1/3", 1},
      {{{2, 2}, {0, 1}}, "degraded 2/3", 1},
      // A service above its count (an update under way) does not hide another's shortfall.
      {{{3, 2}, {0, 1}}, "degraded 2/3", 1},
      {{{0, 0}}, "deployed 0/0", 2},
      {{{0, 0}, {0, 0}}, "deployed 0/0", 2},
      {{{1, 0}}, "deployed 0/0", 2},  // scaled to zero, a task still stopping
      {{{0, 0}, {0, 1}}, "down 0/1", 0},
      // No counts (an Engine before API 1.41), or not from every service: as before.
      {{{kNone, kNone}}, "deployed", 2},
      {{{0, 1}, {kNone, 1}}, "deployed", 2},
      {{{0, kNone}}, "deployed", 2},
      {{}, "deployed", 2},
      // Sums stop at the largest count rather than wrapping.
      {{{kMax, kMax}, {1, 1}}, "deployed", 2},
      {{{0, kMax}, {0, 1}}, "down 0/18446744073709551615", 0},
      {{{kMax, kMax}, {0, 1}}, "deployed", 2},
  };
  for (const Case& c : cases) {
    const Health h = SumHealth(c.services);
    EXPECT_EQ(HealthText(h), c.text) << ::testing::PrintToString(c.services.size());
    EXPECT_EQ(HealthRank(h), c.rank) << c.text;
  }
  EXPECT_EQ(SumHealth(std::vector<ServiceCounts>{{2, 2}, {0, 1}}),
            (Health{.counted = true, .running = 2, .desired = 3}));
  EXPECT_EQ(LevelOf(SumHealth(std::vector<ServiceCounts>{{0, 4}})), HealthLevel::kDown);
}

TEST(Health, CountsOfReplicatedAndGlobalServices) {
  server::Service replicated, global, old;  // old: an Engine that gave no counts
  replicated.running_tasks = 1;
  replicated.desired_tasks = 2;
  global.global = true;
  global.running_tasks = 0;
  global.desired_tasks = 1;
  EXPECT_EQ(CountsOf(replicated), (ServiceCounts{1, 2}));
  EXPECT_EQ(CountsOf(global), (ServiceCounts{0, 1}));
  EXPECT_EQ(CountsOf(old), (ServiceCounts{}));
  const std::vector<ServiceCounts> stack = {CountsOf(replicated), CountsOf(global)};
  EXPECT_EQ(HealthText(SumHealth(stack)), "degraded 1/3");

  const std::pair<ServiceCounts, bool> cases[] = {
      {{0, 1}, true},  {{1, 2}, true},      {{1, 1}, false},     {{2, 1}, false},
      {{0, 0}, false}, {{kNone, 1}, false}, {{0, kNone}, false},
  };
  for (const auto& [counts, short_of] : cases) {
    EXPECT_EQ(IsShort(counts), short_of)
        << counts.running.value_or(99) << "/" << counts.desired.value_or(99);
  }
}

// One request per server, and none for a healthy one.
TEST(Health, OneTaskFilterForTheShortServices) {
  auto service = [](std::string id, std::optional<std::string> stack, std::uint64_t running,
                    std::uint64_t desired) {
    server::Service s;
    s.id = std::move(id);
    if (stack) s.spec_labels[server::kStackNamespaceLabel] = *stack;
    s.running_tasks = running;
    s.desired_tasks = desired;
    return s;
  };
  const std::string web = R"({"label":{"com.docker.stack.namespace=web":true}})";
  struct Case {
    std::vector<server::Service> services;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{}, kNone},
      {{service("a", "web", 1, 1), service("b", "db", 0, 0)}, kNone},
      {{service("a", "web", 0, 1), service("b", "db", 1, 1)}, web},
      {{service("a", "web", 0, 1), service("b", "web", 1, 2), service("c", "db", 2, 2)}, web},
      {{service("a", "web", 0, 1), service("b", "db", 1, 2)}, R"({"service":{"a":true,"b":true}})"},
      {{service("a", kNone, 0, 1)}, R"({"service":{"a":true}})"},
      {{service("a", "web", 0, 1), service("b", kNone, 0, 1)},
       R"({"service":{"a":true,"b":true}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TasksFilterFor(c.services), c.want) << c.services.size();
  }
  // An Engine without counts: nothing is known to be short.
  server::Service uncounted;
  uncounted.id = "a";
  EXPECT_EQ(TasksFilterFor(std::vector<server::Service>{uncounted}), kNone);
}

TEST(Health, AgesInOneForm) {
  const std::pair<std::chrono::seconds, std::string> cases[] = {
      {0s, "0 s ago"},        {4s, "4 s ago"},        {119s, "119 s ago"},
      {120s, "2 min ago"},    {7199s, "119 min ago"}, {7200s, "2 h ago"},
      {48h - 1s, "47 h ago"}, {48h, "2 d ago"},       {-5s, "0 s ago"},
  };
  for (const auto& [age, want] : cases) EXPECT_EQ(AgeText(age), want) << age.count();
}

// Tasks as a one-node swarm gives them for a service whose command exits 3 (a
// restart waiting), one whose image is missing, one that no node takes, one of
// two replicas placed; beside them the odd cases.
TEST(Health, ReasonsFromTheTasks) {
  const Clock::time_point now = Clock::from_time_t(1798836460);
  auto at = [&](std::chrono::seconds ago) -> std::optional<Clock::time_point> { return now - ago; };
  const std::string long_err = std::string(1500, 'x');
  using server::Task;
  const std::vector<Task> tasks = {
      {"crash", "failed", "task: non-zero exit (3)", "started", at(7s), 3},
      {"crash", "ready", "", "prepared", at(1s), kNone},
      {"crash", "failed", "task: non-zero exit (3)", "started", at(2s), 3},
      {"crash", "failed", "task: non-zero exit (2)", "started", at(16min), 2},  // too old to count
      {"image", "rejected", "No such image: sha256:00", "preparing", at(9s), 0},
      {"image", "rejected", "No such image: sha256:01", "preparing", at(4s), 0},
      {"unplaced", "pending", "no suitable node (scheduling constraints not satisfied on 1 node)",
       "pending task scheduling", at(150s), kNone},
      {"half", "running", "", "started", at(3s), 0},
      {"half", "pending", "no suitable node (max replicas per node limit exceed)",
       "pending task scheduling", at(4s), kNone},
      // No Err anywhere: the message of the newest failed task speaks.
      {"quiet", "failed", "", "old words", at(20s), 1},
      {"quiet", "failed", "", "newest words", at(10s), 1},
      {"quiet", "starting", "", "starting", at(5s), kNone},
      // Outside text: an escape, a bidirectional override, line breaks; and a long one.
      {"rude", "pending\x1b[2J", "bad\x1b]0;x\a\r\nimage\u202e\tname", "", at(15min), 0},
      {"long", "failed", long_err, "", at(60s), 1},
      // Times missing or in the future (a clock ahead of ours).
      {"untimed", "pending", "", "", kNone, kNone},
      {"ahead", "failed", "e", "", now + 30s, 1},
  };
  const auto reasons = ReasonsByService(tasks, now);
  const std::map<std::string, std::string> want = {
      {"crash", "ready 1 s ago · task: non-zero exit (3) · 2 failed in 15 min"},
      {"image", "rejected 4 s ago · No such image: sha256:01 · 2 failed in 15 min"},
      {"unplaced",
       "pending 2 min ago · no suitable node (scheduling constraints not satisfied on 1 node)"},
      {"half", "pending 4 s ago · no suitable node (max replicas per node limit exceed)"},
      {"quiet", "starting 5 s ago · newest words · 2 failed in 15 min"},
      {"rude", "pending\uFFFD[2J 15 min ago · bad\uFFFD]0;x\uFFFD image\uFFFD name"},
      {"long", "failed 60 s ago · " + std::string(server::kMaxTaskText - 1, 'x') +
                   "… · 1 failed in 15 min"},
      {"untimed", "pending"},
      {"ahead", "failed 0 s ago · e · 1 failed in 15 min"},
  };
  std::map<std::string, std::string> got;
  for (const auto& [id, reason] : reasons) got[id] = ReasonText(reason);
  EXPECT_EQ(got, want);

  const ServiceReason& crash = reasons.at("crash");
  EXPECT_EQ(crash.tasks, 4u);
  EXPECT_EQ(crash.state, "ready");
  EXPECT_EQ(crash.age, 1s);
  EXPECT_EQ(StateText(crash), "ready 1 s ago");
  EXPECT_EQ(FailuresText(crash), "2 failed in 15 min");
  EXPECT_EQ(FailuresText(reasons.at("half")), "");
  EXPECT_EQ(reasons.at("untimed").age, std::nullopt);
  EXPECT_EQ(ReasonText(ServiceReason{}), "");
  EXPECT_TRUE(ReasonsByService({}, now).empty());
}

// Every task running (counts that lag behind the tasks): the newest speaks.
TEST(Health, AllRunningTheNewestSpeaks) {
  const Clock::time_point now = Clock::from_time_t(1798836460);
  const std::vector<server::Task> tasks = {
      {"s", "running", "", "started", now - 30s, 0},
      {"s", "running", "", "started", now - 130s, 0},
  };
  EXPECT_EQ(ReasonText(ReasonsByService(tasks, now).at("s")), "running 30 s ago");
}

}  // namespace
}  // namespace ravlin::dashboard
