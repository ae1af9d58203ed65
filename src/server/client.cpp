#include "server/client.h"

#include <fmt/format.h>

#include "base/format.h"
#include "base/log.h"
#include "server/commandconn.h"
#include "server/context.h"
#include "server/engine_http.h"
#include "server/engine_url.h"
#include "server/error_details.h"
#include "server/ssh.h"
#include "server/unix_socket.h"

namespace ravlin::server {

Settings SettingsFromEnvironment(const base::EnvLookup& env) {
  Settings s;
  s.docker_config_dir = DockerConfigDir(env);
  s.search_path = env("PATH");
  if (std::string version = env("DOCKER_API_VERSION"); !version.empty()) {
    if (version.front() == 'v') version.erase(0, 1);
    s.api_version = version;
  }
  return s;
}

base::Result<std::shared_ptr<EngineClient>> New(const std::string& server_name,
                                                const Settings& settings, std::stop_token stop) {
  EngineHttpSettings http;
  http.request_timeout = settings.request_timeout;
  http.api_version = settings.api_version;
  http.server = server_name;
  if (server_name == "default") {
    http.dial = UnixSocketDialer(settings.local_socket);
    http.base_url = "http://" + QueryEscape(settings.local_socket);
    http.host_header = "docker";
  } else {
    auto context = GetContext(settings.docker_config_dir, server_name);
    if (!context)
      return base::Fail(base::ErrorKind::kNotFound, kNoSuchServer,
                        fmt::format("unknown server, run \"murn server add {}\"?", server_name));
    auto ep = context->endpoints.find("docker");
    if (ep == context->endpoints.end() || !ep->second)
      return base::Fail("context lacks Docker endpoint");
    auto helper =
        NewConnectionHelper(ep->second->host, settings.search_path, settings.ssh_keepalive);
    if (!helper) return base::Fail(helper.error());
    if (!*helper) {
      // Only ssh endpoints lead to an Engine here.
      return base::Fail(fmt::format("the Docker endpoint of {} is not an ssh URL: {}", server_name,
                                    base::QuoteText(ep->second->host)));
    }
    http.base_url = (*helper)->host;
    http.host_header = http.base_url.substr(http.base_url.find("://") + 3);
    http.dial = [dial = (*helper)->dialer]() { return dial(std::stop_token()); };
  }
  auto cl = std::make_shared<EngineHttpClient>(std::move(http));
  base::log::Debug("created client for {}", server_name);

  base::Result<EngineInfo> info;
  {
    // A stop while the server is asked ends the request (and its ssh child) at once.
    std::stop_callback cancel(stop, [&cl] { cl->Cancel(); });
    info = settings.greet_in_one_exchange ? cl->Greet() : cl->SystemInfo();
  }
  if (!info) return base::Fail(Fatal(server_name, info.error()));
  if (info->swarm_local_node_state == "inactive") {
    if (server_name == "default") {
      return base::Fail(base::ErrorKind::kUnavailable, kSwarmInactive,
                        "swarm mode not enabled on local server?");
    }
    return base::Fail(base::ErrorKind::kUnavailable, kSwarmInactive,
                      fmt::format("swarm mode not enabled on {}?", server_name));
  }
  return std::shared_ptr<EngineClient>(std::move(cl));
}

}  // namespace ravlin::server
