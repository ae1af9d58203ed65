// Health in the live view's rounds: the reasons of a server's short services,
// asked in the same use as its service list (one task request at most, none
// while nothing is short), and the stacks a new answer turns unhealthy.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/app.h"
#include "dashboard/health.h"
#include "server/app_statuses.h"
#include "server/engine.h"

namespace ravlin::dashboard {

// What a server's answer says of its short services.
struct ServerReasons {
  bool asked = false;                            // a task request was made
  std::map<std::string, ServiceReason> reasons;  // by service name
  std::optional<base::Error> failure;            // the task list failed
};

// The stacks the configured apps show, by server: only theirs are worth a task request.
using StacksByServer = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;
StacksByServer ShownStacks(const config::AppList& apps);

// The health of a deployed stack, summed over its services.
Health StackHealth(const server::DeployedStack& stack);

// The reasons of the short services of `stacks` (the stacks read from
// `services`) that `shown` names (null: all of them), from one task request on
// `client`, their ages at `now`; no request when none is short.
ServerReasons AskReasons(server::EngineClient& client, const std::vector<server::Service>& services,
                         const server::ServerStacks& stacks,
                         const StacksByServer::mapped_type* shown,
                         std::chrono::system_clock::time_point now);

// The stacks of `after` that are deployed and short while in `before` they were
// deployed at full strength (or scaled to zero), by name.
std::vector<std::string> TurnedUnhealthy(const server::ServerStacks& before,
                                         const server::ServerStacks& after);

}  // namespace ravlin::dashboard
