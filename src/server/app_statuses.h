// The deployed stacks of servers, read from the labels of their services, kept
// apart per server: same-named stacks on two servers are two stacks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/client.h"
#include "server/connection_pool.h"
#include "server/engine.h"

namespace ravlin::server {

// One service of a deployed stack.
struct ServiceSummary {
  std::string name;                           // Spec.Name
  std::string image;                          // Spec.TaskTemplate.ContainerSpec.Image
  bool global = false;                        // one task per node: no desired count
  std::optional<std::uint64_t> running = {};  // tasks running, where the Engine says
  std::optional<std::uint64_t> desired = {};  // tasks wanted, where the Engine says
  bool operator==(const ServiceSummary&) const = default;
};

// One deployed stack on one server, as the labels of the service that speaks for
// it said (texts stay texts).
struct DeployedStack {
  bool deployed = false;                          // the first versioned service of the stack
  std::string version = {};                       // tessaly.<stack>.version
  std::optional<std::string> chaos = {};          // tessaly.<stack>.chaos
  std::optional<std::string> chaos_version = {};  // tessaly.<stack>.chaos-version
  std::string auto_update = {};                   // tessaly.<stack>.autoupdate, else "false"
  std::vector<ServiceSummary> services = {};      // every service of the stack, Engine's order
  bool operator==(const DeployedStack&) const = default;
};

// Stack name to its deployed stack, on one server.
using ServerStacks = std::map<std::string, DeployedStack, std::less<>>;
// Server name to its stacks: every server asked, also one with no stack.
using AppStatuses = std::map<std::string, ServerStacks, std::less<>>;

// The service list of an open client, as stacks.
base::Result<ServerStacks> ReadServerStacks(EngineClient& client);

// The "s" poll: every distinct server of servers. Clients are made one server after
// another on the calling thread; the service lists are fetched in parallel on
// threads the call owns. The first error, of a client or of a service list, or a
// stop, ends the call: the other lists are cancelled and their threads joined.
base::Result<AppStatuses> GetAppStatuses(const std::vector<std::string>& servers,
                                         const Settings& settings, std::stop_token stop = {});

namespace detail {
// GetAppStatuses with the clients made by make_client (the maker the watch's
// kept connections are made by, given the stop).
base::Result<AppStatuses> CollectAppStatuses(const std::vector<std::string>& servers,
                                             const ClientMaker& make_client, std::stop_token stop);

// The stacks of one server's service list. Only a service with its stack's version
// label speaks for the stack; of several, the last one does, and only the first
// counts as "deployed".
ServerStacks StacksFromServices(const std::vector<Service>& services);

// The statuses as the debug line prints them:
// `web: status="deployed" version="1.2.0" autoUpdate="false"; solo: ...`, each
// stack after its server and a "/" when more than one server answered.
std::string FormatAppStatuses(const AppStatuses& statuses);
}  // namespace detail

}  // namespace ravlin::server
