/*
 * Narrows a server's service list to the short services of shown stacks, fetches their tasks with
 * one filter and keys the resulting reasons by service name. Separately, two successive answers
 * are compared through the same summed counts to find stacks that got worse. Nothing is kept
 * between calls, so the caller holds the earlier answer.
 */
#include "dashboard/health_round.h"

#include <utility>

#include "server/stack.h"

namespace ravlin::dashboard {
namespace {

// Null without the label; otherwise the pointer is into `service` and lives no longer than it.
const std::string* StackOf(const server::Service& service) {
  auto it = service.spec_labels.find(server::kStackNamespaceLabel);
  return it == service.spec_labels.end() ? nullptr : &it->second;
}

// A stack without counts passes too, so uncounted followed by 0/1 is a turn.
bool Healthy(const server::DeployedStack& stack) {
  return stack.deployed && LevelOf(StackHealth(stack)) == HealthLevel::kDeployed;
}

}  // namespace

StacksByServer ShownStacks(const config::AppList& apps) {
  StacksByServer shown;
  for (const config::AppView& app : apps) {
    auto at = shown.find(app.server);
    if (at == shown.end())
      at = shown.emplace(std::string(app.server), StacksByServer::mapped_type()).first;
    if (!at->second.contains(app.StackName())) at->second.emplace(app.StackName());
  }
  return shown;
}

Health StackHealth(const server::DeployedStack& stack) {
  std::vector<ServiceCounts> counts;
  counts.reserve(stack.services.size());
  for (const auto& s : stack.services) counts.push_back({s.running, s.desired});
  return SumHealth(counts);
}

ServerReasons AskReasons(server::EngineClient& client, const std::vector<server::Service>& services,
                         const server::ServerStacks& stacks,
                         const StacksByServer::mapped_type* shown_stacks,
                         std::chrono::system_clock::time_point now) {
  // Only the services of the stacks the table shows: another short one is nobody's row.
  std::vector<server::Service> shown;
  for (const server::Service& s : services) {
    const std::string* stack = StackOf(s);
    if (stack && stacks.contains(*stack) && (!shown_stacks || shown_stacks->contains(*stack)) &&
        IsShort(CountsOf(s))) {
      shown.push_back(s);
    }
  }
  ServerReasons out;
  const std::optional<std::string> filter = TasksFilterFor(shown);
  if (!filter) return out;
  // Set before the call, so that a failed request still counts as asked.
  out.asked = true;
  auto tasks = client.TaskList(*filter);
  if (!tasks) {
    out.failure = std::move(tasks.error());
    return out;
  }
  // The values point into `shown`, which must stay unchanged while they are used.
  std::map<std::string, const std::string*> names;  // ID → name
  for (const server::Service& s : shown) names.emplace(s.id, &s.name);
  for (auto& [id, reason] : ReasonsByService(*tasks, now)) {
    // A filter by stack also brings tasks of its whole services: with app at 0/1 and db at 1/1,
    // db's reason is dropped here.
    if (auto name = names.find(id); name != names.end()) {
      out.reasons.emplace(*name->second, std::move(reason));
    }
  }
  return out;
}

std::vector<std::string> TurnedUnhealthy(const server::ServerStacks& before,
                                         const server::ServerStacks& after) {
  std::vector<std::string> turned;
  for (const auto& [name, stack] : after) {
    if (!stack.deployed || Healthy(stack)) continue;
    auto was = before.find(name);
    // A stack absent from `before` has nothing to turn from.
    if (was != before.end() && Healthy(was->second)) turned.push_back(name);
  }
  return turned;
}

}  // namespace ravlin::dashboard
