#include "dashboard/health.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/utf8.h"
#include "server/stack.h"
#include "server/task_decode.h"

namespace ravlin::dashboard {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// An Engine text as one line that is safe to draw, within its bound: line breaks
// and tabs become one blank each, the rest goes through the one sanitiser.
std::string Drawable(std::string_view text) {
  const std::string cut = server::CutTaskText(text);
  std::string flat;
  flat.reserve(cut.size());
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const char c = cut[i];
    if (c == '\r' && i + 1 < cut.size() && cut[i + 1] == '\n') continue;  // one break
    flat += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
  }
  return base::DisplayText(flat);
}

bool Failed(std::string_view state) { return state == "failed" || state == "rejected"; }

// Whether a task at `at` is at least as new as the one kept at `kept`: a task
// without a time is older than any with one; of equals, the later in the list.
bool AtLeastAsNew(const std::optional<Clock::time_point>& at,
                  const std::optional<Clock::time_point>& kept) {
  return !kept || (at && *at >= *kept);
}

// One service's tasks, as they pass.
struct Tally {
  ServiceReason reason;
  bool has_newest = false;
  bool has_newest_waiting = false;  // not running
  std::optional<Clock::time_point> newest, newest_waiting, newest_err, newest_failed_message;
  std::string state, waiting_state, err, failed_message;
};

void Add(Tally& t, const server::Task& task, Clock::time_point now) {
  ++t.reason.tasks;
  const auto& at = task.timestamp;
  if (!t.has_newest || AtLeastAsNew(at, t.newest)) {
    t.has_newest = true;
    t.newest = at;
    t.state = task.state;
  }
  if (task.state != "running" && (!t.has_newest_waiting || AtLeastAsNew(at, t.newest_waiting))) {
    t.has_newest_waiting = true;
    t.newest_waiting = at;
    t.waiting_state = task.state;
  }
  if (!task.err.empty() && (t.err.empty() || AtLeastAsNew(at, t.newest_err))) {
    t.newest_err = at;
    t.err = task.err;
  }
  if (Failed(task.state) && !task.message.empty() &&
      (t.failed_message.empty() || AtLeastAsNew(at, t.newest_failed_message))) {
    t.newest_failed_message = at;
    t.failed_message = task.message;
  }
  if (Failed(task.state) && at && now - *at <= kFailureWindow) ++t.reason.recent_failures;
}

ServiceReason Finish(Tally& t, Clock::time_point now) {
  ServiceReason r = std::move(t.reason);
  const auto& at = t.has_newest_waiting ? t.newest_waiting : t.newest;
  r.state = Drawable(t.has_newest_waiting ? t.waiting_state : t.state);
  if (at) r.age = std::max(std::chrono::floor<std::chrono::seconds>(now - *at), {});
  r.error = Drawable(!t.err.empty() ? t.err : t.failed_message);
  return r;
}

}  // namespace

ServiceCounts CountsOf(const server::Service& service) {
  return {service.running_tasks, service.desired_tasks};
}

bool IsShort(const ServiceCounts& counts) {
  return counts.running && counts.desired && *counts.running < *counts.desired;
}

Health SumHealth(std::span<const ServiceCounts> services) {
  Health h;
  for (const ServiceCounts& s : services) {
    if (!s.running || !s.desired) return {};
    h.running = SaturatingAdd(h.running, std::min(*s.running, *s.desired));
    h.desired = SaturatingAdd(h.desired, *s.desired);
  }
  h.counted = !services.empty();
  return h;
}

HealthLevel LevelOf(const Health& health) {
  if (!health.counted || health.running >= health.desired) return HealthLevel::kDeployed;
  return health.running == 0 ? HealthLevel::kDown : HealthLevel::kDegraded;
}

std::string HealthText(const Health& health) {
  switch (LevelOf(health)) {
    case HealthLevel::kDown:
      return fmt::format("down 0/{}", health.desired);
    case HealthLevel::kDegraded:
      return fmt::format("degraded {}/{}", health.running, health.desired);
    case HealthLevel::kDeployed:
      break;
  }
  return health.counted && health.desired == 0 ? "deployed 0/0" : "deployed";
}

int HealthRank(const Health& health) {
  switch (LevelOf(health)) {
    case HealthLevel::kDown:
      return 0;
    case HealthLevel::kDegraded:
      return 1;
    case HealthLevel::kDeployed:
      break;
  }
  return 2;
}

std::optional<std::string> TasksFilterFor(std::span<const server::Service> services) {
  std::vector<std::string> ids;
  std::optional<std::string> stack;  // of the short services, while they share one
  bool one_stack = true;
  for (const server::Service& s : services) {
    if (!IsShort(CountsOf(s))) continue;
    ids.push_back(s.id);
    auto label = s.spec_labels.find(server::kStackNamespaceLabel);
    if (label == s.spec_labels.end()) {
      one_stack = false;
    } else if (!stack) {
      stack = label->second;
    } else {
      one_stack = one_stack && *stack == label->second;
    }
  }
  if (ids.empty()) return std::nullopt;
  if (one_stack && stack) return server::StackTasksFilter(*stack);
  return server::ServiceTasksFilter(ids);
}

std::map<std::string, ServiceReason> ReasonsByService(std::span<const server::Task> tasks,
                                                      Clock::time_point now) {
  std::map<std::string, Tally> tallies;
  for (const server::Task& task : tasks) Add(tallies[task.service_id], task, now);
  std::map<std::string, ServiceReason> reasons;
  for (auto& [id, tally] : tallies) reasons.emplace(id, Finish(tally, now));
  return reasons;
}

std::string AgeText(std::chrono::seconds age) {
  const std::chrono::seconds s = std::max(age, std::chrono::seconds(0));
  if (s < 120s) return fmt::format("{} s ago", s.count());
  if (s < 120min)
    return fmt::format("{} min ago", std::chrono::floor<std::chrono::minutes>(s).count());
  if (s < 48h) return fmt::format("{} h ago", std::chrono::floor<std::chrono::hours>(s).count());
  return fmt::format("{} d ago", std::chrono::floor<std::chrono::days>(s).count());
}

std::string StateText(const ServiceReason& reason) {
  if (reason.tasks == 0) return {};
  if (!reason.age) return reason.state;
  return reason.state.empty() ? AgeText(*reason.age) : reason.state + " " + AgeText(*reason.age);
}

std::string FailuresText(const ServiceReason& reason) {
  if (reason.recent_failures == 0) return {};
  return fmt::format("{} failed in {} min", reason.recent_failures, kFailureWindow.count());
}

std::string ReasonText(const ServiceReason& reason) {
  std::string out;
  for (const std::string& part : {StateText(reason), reason.error, FailuresText(reason)}) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

}  // namespace ravlin::dashboard
