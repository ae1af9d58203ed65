// A Docker Engine client per server, found through the Docker CLI context store.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "server/engine.h"

namespace ravlin::client {

// The client for a server name ("default": the local Engine socket), after a
// system-information request and the swarm check.
base::Result<std::shared_ptr<engine::Client>> New(const std::string& serverName);

// What New takes from the environment, and the limits of the connections.
struct Settings {
  std::string contextDir;  // the Docker CLI configuration folder; empty: the default one
  std::optional<std::string> apiVersion;             // DOCKER_API_VERSION less a leading "v"
  std::string localSocket = "/var/run/docker.sock";  // the Engine of "default"
  std::chrono::milliseconds requestTimeout{60000};   // for a request never answered
  std::chrono::milliseconds idleTimeout{30000};
};

Settings SettingsFromEnvironment();
base::Result<std::shared_ptr<engine::Client>> New(const std::string& serverName,
                                                  const Settings& settings);

}  // namespace ravlin::client
