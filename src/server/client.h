// A Docker Engine client per server, found through the Docker CLI context store.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/environment.h"
#include "base/error.h"
#include "server/engine.h"

namespace ravlin::server {

// What New takes from the environment, and the limits of the connections.
struct Settings {
  std::string docker_config_dir;                      // the Docker CLI configuration folder
  std::string search_path;                            // PATH: where ssh is looked up
  std::optional<std::string> api_version;             // DOCKER_API_VERSION less a leading "v"
  std::string local_socket = "/var/run/docker.sock";  // the Engine of "default"
  std::chrono::milliseconds request_timeout{60000};   // for a request never answered
  bool ssh_keepalive = false;  // kept or streaming connections: ssh notices a frozen peer
  // The version query and the system information sent in one write (one round
  // trip after the ssh set-up instead of two).
  bool greet_in_one_exchange = false;
};

// DOCKER_CONFIG (else .docker in the home folder), DOCKER_API_VERSION and PATH.
Settings SettingsFromEnvironment(const base::EnvLookup& env);

// The client for a server name ("default": the local Engine socket), after a
// system-information request and the swarm check. A stop requested meanwhile
// cancels the client (EngineClient::Cancel): New then fails within moments.
base::Result<std::shared_ptr<EngineClient>> New(const std::string& server_name,
                                                const Settings& settings,
                                                std::stop_token stop = {});

}  // namespace ravlin::server
