#include "server/client.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/format.h"
#include "base/log.h"
#include "server/commandconn.h"
#include "server/context.h"
#include "server/engine_http.h"
#include "server/ssh.h"

namespace ravlin::client {

Settings SettingsFromEnvironment() {
  Settings s;
  if (const char* v = std::getenv("DOCKER_API_VERSION"); v && *v) {
    std::string version = v;
    if (version.front() == 'v') version.erase(0, 1);
    s.apiVersion = version;
  }
  return s;
}

base::Result<std::shared_ptr<engine::Client>> New(const std::string& serverName) {
  return New(serverName, SettingsFromEnvironment());
}

base::Result<std::shared_ptr<engine::Client>> New(const std::string& serverName,
                                                  const Settings& settings) {
  engine::HttpSettings http;
  http.requestTimeout = settings.requestTimeout;
  http.idleTimeout = settings.idleTimeout;
  http.apiVersion = settings.apiVersion;
  if (serverName == "default") {
    http.dial = engine::UnixSocketDialer(settings.localSocket);
    http.baseURL = "http://" + engine::QueryEscape(settings.localSocket);
    http.hostHeader = "docker";
  } else {
    const std::string dir =
        settings.contextDir.empty() ? context::DefaultConfigDir() : settings.contextDir;
    auto ctx = context::Store(dir).GetMetadata(serverName);
    if (!ctx)
      return base::Fail(fmt::format("unknown server, run \"murn server add {}\"?", serverName));
    auto ep = ctx->Endpoints.find("docker");
    if (ep == ctx->Endpoints.end() || !ep->second)
      return base::Fail("context lacks Docker endpoint");
    auto helper = commandconn::NewConnectionHelper(ep->second->Host);
    if (!helper) return base::Fail(helper.error());
    if (!*helper) {
      // Only ssh endpoints lead to an Engine here.
      return base::Fail(fmt::format("the Docker endpoint of {} is not an ssh URL: {}", serverName,
                                    base::GoQuote(ep->second->Host)));
    }
    http.baseURL = (*helper)->Host;
    http.hostHeader = http.baseURL.substr(http.baseURL.find("://") + 3);
    http.dial = [dial = (*helper)->Dialer]() {
      return dial(std::stop_token(), "tcp", "docker.invalid:80");
    };
  }
  auto cl = std::make_shared<engine::HttpClient>(std::move(http));
  base::log::Debugf("created client for {}", serverName);

  auto info = cl->SystemInfo();
  if (!info) return base::Fail(ssh::Fatal(serverName, info.error()));
  if (info->SwarmLocalNodeState == "inactive") {
    if (serverName == "default") return base::Fail("swarm mode not enabled on local server?");
    return base::Fail(fmt::format("swarm mode not enabled on {}?", serverName));
  }
  return std::shared_ptr<engine::Client>(std::move(cl));
}

}  // namespace ravlin::client
