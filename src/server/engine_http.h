// The Engine client over HTTP/1.1: connections from a dial function (a command
// connection, or the local unix socket), reused and closed after a time idle.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/engine.h"
#include "server/netconn.h"

namespace ravlin::engine {

using Dialer = std::function<base::Result<std::unique_ptr<netconn::Conn>>()>;

inline constexpr const char* kMaxAPIVersion = "1.41";
inline constexpr const char* kFallbackAPIVersion = "1.24";
inline constexpr const char* kLocalSocket = "/var/run/docker.sock";

struct HttpSettings {
  Dialer dial;
  std::string baseURL = "http://docker.invalid";  // shown in error texts; never resolved
  std::string hostHeader = "docker.invalid";
  std::optional<std::string> apiVersion;  // fixed version; else negotiated through /_ping
  std::chrono::milliseconds idleTimeout{30000};
  // A request the Engine accepts and never answers fails after this long.
  std::chrono::milliseconds requestTimeout{60000};
  std::size_t maxIdle = 2;
};

class HttpClient final : public Client {
 public:
  explicit HttpClient(HttpSettings settings);
  ~HttpClient() override;

  base::Result<Info> SystemInfo() override;
  base::Result<std::vector<Service>> ServiceList(const std::string& filtersJson) override;

  // The version of every request: the fixed one, or negotiated on first use.
  std::string APIVersion();
  std::size_t IdleConnections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Connections to a unix socket.
Dialer UnixSocketDialer(std::string socketPath);

// Query escaping as url.QueryEscape does it: unreserved bytes stay, blanks become "+".
std::string QueryEscape(std::string_view text);

// The lower of two dotted versions, compared part by part as numbers.
std::string LowerVersion(const std::string& a, const std::string& b);

// A duration as Go prints one: "200ms", "3s", "1m0s".
std::string FormatDuration(std::chrono::milliseconds d);

}  // namespace ravlin::engine
