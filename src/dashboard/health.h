// Whether a deployed stack really runs, and why a service of it does not: its
// Status cell from the running/desired counts of its services, and the reason
// of a short service from its tasks. Pure: the time is handed in, and every text
// from the Engine is made safe to draw here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/engine.h"

namespace ravlin::dashboard {

// The counts of one service, as the service list gives them (API 1.41 and
// later, asked with status=true); replicated and global services alike.
struct ServiceCounts {
  std::optional<std::uint64_t> running;
  std::optional<std::uint64_t> desired;
  bool operator==(const ServiceCounts&) const = default;
};
ServiceCounts CountsOf(const server::Service& service);
// Fewer tasks running than desired: its tasks are worth asking about.
bool IsShort(const ServiceCounts& counts);

// A stack's counts summed over its services. A service running more than it
// desires (during an update) counts as at its desired count, so that it cannot
// hide another one's shortfall.
struct Health {
  bool counted = false;  // every service gave both counts (and there was one)
  std::uint64_t running = 0;
  std::uint64_t desired = 0;
  bool operator==(const Health&) const = default;
};
Health SumHealth(std::span<const ServiceCounts> services);

enum class HealthLevel {
  kDown,      // none running, some desired
  kDegraded,  // some running, fewer than desired
  kDeployed,  // at full strength, scaled to zero, or not counted
};
HealthLevel LevelOf(const Health& health);

// The Status cell of a deployed stack: "deployed", "degraded 1/3", "down 0/2",
// "deployed 0/0" when scaled to zero; "deployed" without counts (an Engine
// older than API 1.41).
std::string HealthText(const Health& health);
// The Status sort key among deployed stacks, ascending: down 0, degraded 1, the rest 2.
int HealthRank(const Health& health);

// The one task request for a server's service list (the same answer): none when
// no service is short; the label filter of the stack when the short ones are of
// one stack, as `docker stack ps` asks; else the short services by ID.
std::optional<std::string> TasksFilterFor(std::span<const server::Service> services);

// How far back failed and rejected tasks are counted.
inline constexpr std::chrono::minutes kFailureWindow{15};

// Why a service falls short, from its tasks. Texts are safe to draw (control and
// bidirectional characters replaced, line breaks as blanks) and at most
// server::kMaxTaskText characters.
struct ServiceReason {
  std::size_t tasks = 0;  // its tasks in the list; none: nothing is known
  // The newest task (by Status.Timestamp) that is not running, else the newest.
  std::string state;                        // its Status.State
  std::optional<std::chrono::seconds> age;  // since its Status.Timestamp; none without one
  // Status.Err of the newest task that has one; else Status.Message of the newest
  // failed or rejected task that has one. A crashed service's newest task often
  // waits out its restart delay with no error of its own.
  std::string error;
  std::size_t recent_failures = 0;  // failed or rejected within kFailureWindow of now
  bool operator==(const ServiceReason&) const = default;
};

// The reason of every service among the tasks, by service ID (Task::service_id),
// read in one pass over them.
std::map<std::string, ServiceReason> ReasonsByService(std::span<const server::Task> tasks,
                                                      std::chrono::system_clock::time_point now);

// An age as the live view gives ages: "4 s ago", from 120 s "2 min ago", from
// 120 min "2 h ago", from 48 h "2 d ago".
std::string AgeText(std::chrono::seconds age);
// "rejected 4 s ago"; the state alone without an age; "" without tasks.
std::string StateText(const ServiceReason& reason);
// "12 failed in 15 min"; "" when none did.
std::string FailuresText(const ServiceReason& reason);
// State, error and failures, those that say something, joined by " · ":
// "rejected 4 s ago · No such image: sha256:00… · 3 failed in 15 min".
std::string ReasonText(const ServiceReason& reason);

}  // namespace ravlin::dashboard
