// The Engine client over HTTP/1.1: connections from a dial function (a command
// connection, or the local unix socket), reused while the client lives. It has
// no timer of its own: whoever keeps a client between uses closes it when idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/conn.h"
#include "server/engine.h"

namespace ravlin::server {

using Dialer = std::function<base::Result<std::unique_ptr<Conn>>()>;

inline constexpr const char* kMaxAPIVersion = "1.41";
inline constexpr const char* kFallbackAPIVersion = "1.24";
// The first version whose service list gives the task counts when asked (status=true).
inline constexpr const char* kServiceStatusAPIVersion = "1.41";

// Of a body nobody decodes (an error answer, a ping) this much is read at most;
// an error's message is cut to kMaxErrorText where its text is made.
inline constexpr std::size_t kMaxUnreadBody = 64 << 10;
inline constexpr std::size_t kMaxErrorText = 4 << 10;

struct EngineHttpSettings {
  Dialer dial;
  std::string base_url = "http://docker.invalid";  // shown in error texts; never resolved
  std::string host_header = "docker.invalid";
  std::string server = "default";          // the server's name, for the errors about its answers
  std::optional<std::string> api_version;  // fixed version; else negotiated through /_ping
  // A request the Engine accepts and never answers fails after this long (kind kTimeout).
  std::chrono::milliseconds request_timeout{60000};
  std::size_t max_idle = 2;
};

class EngineHttpClient final : public EngineClient {
 public:
  explicit EngineHttpClient(EngineHttpSettings settings);
  ~EngineHttpClient() override;

  base::Result<EngineInfo> SystemInfo() override;
  // The version (unless fixed or known) and the system information in one
  // exchange: the ping and the information at kMaxAPIVersion sent together. An
  // older Engine, or any failure, falls back to SystemInfo's road and texts.
  base::Result<EngineInfo> Greet();
  base::Result<std::vector<Service>> ServiceList(const std::string& filters_json) override;
  base::Result<std::vector<Task>> TaskList(const std::string& filters_json) override;
  base::Result<LogSettings> ServiceLogSettings(const std::string& service) override;
  base::Result<std::vector<LogLine>> ServiceLogs(const std::string& service,
                                                 const LogsQuery& query) override;
  // Interrupts the requests in flight and kills the children of their connections
  // and of the idle ones; every later request fails at once ("... context canceled").
  void Cancel() override;

  // The version of every request: the fixed one, or negotiated on first use.
  std::string APIVersion();
  bool APIVersionKnown() const;
  std::size_t IdleConnections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ravlin::server
