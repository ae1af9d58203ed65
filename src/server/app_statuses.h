// The deployed stacks of servers, read from the labels of their services, kept
// apart per server: same-named stacks on two servers are two stacks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/client.h"
#include "server/engine.h"

namespace ravlin::server {

// One service of a deployed stack.
struct ServiceSummary {
  std::string name;      // Spec.Name
  std::string image;     // Spec.TaskTemplate.ContainerSpec.Image
  std::string replicas;  // "running/desired" ("2/3"); "global"; "?" where the Engine does not say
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
using ServerStacks = std::map<std::string, DeployedStack>;
// Server name to its stacks: every server asked, also one with no stack.
using AppStatuses = std::map<std::string, ServerStacks>;

// The service list of an open client, as stacks.
base::Result<ServerStacks> ReadServerStacks(EngineClient& client);

// The "s" poll: every distinct server of servers. Clients are made one server after
// another on the calling thread; the service lists are fetched in parallel on
// threads the call owns. The first error, of a client or of a service list, or a
// stop, ends the call: the other lists are cancelled and their threads joined.
base::Result<AppStatuses> GetAppStatuses(const std::vector<std::string>& servers,
                                         const Settings& settings, std::stop_token stop = {});

namespace detail {
// GetAppStatuses with the clients made by make_client.
using MakeClient =
    std::function<base::Result<std::shared_ptr<EngineClient>>(const std::string& server)>;
base::Result<AppStatuses> CollectAppStatuses(const std::vector<std::string>& servers,
                                             const MakeClient& make_client, std::stop_token stop);

// The stacks of one server's service list. Only a service with its stack's version
// label speaks for the stack; of several, the last one does, and only the first
// counts as "deployed".
ServerStacks StacksFromServices(const std::vector<Service>& services);

// One server's stacks: its client made (ssh set-up, system information, swarm
// check), then its service list. A stop cancels the service list.
base::Result<ServerStacks> GetServerStacks(const std::string& server, const Settings& settings,
                                           std::stop_token stop);

// The statuses as the debug line prints them:
// `web: status="deployed" version="1.2.0" autoUpdate="false"; solo: ...`, each
// stack after its server and a "/" when more than one server answered.
std::string FormatAppStatuses(const AppStatuses& statuses);
}  // namespace detail

}  // namespace ravlin::server
