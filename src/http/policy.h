// The retrying client's decisions, apart from any I/O: what is retried, how long
// to wait, which proxy a URL goes through, how URLs appear in messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace ravlin::http {

inline constexpr int kMaxAttempts = 5;
inline constexpr std::chrono::seconds kRetryWaitMin{1};
inline constexpr std::chrono::seconds kRetryWaitMax{30};
inline constexpr int kMaxRedirects = 10;
// The largest body kept, counted after any gzip is unpacked.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

enum class TransportFailure {
  kNone,   // a response arrived
  kOther,  // no connection, lookup failure, time-out, reset, ...
  kTooManyRedirects,
  kUnsupportedScheme,
  kUntrustedCertificate,  // including an authority the system does not know
  kBodyTooLarge,          // the body passed its limit: the same request gives the same body
  kInsecureRedirect,      // from https to http
};

struct RetryVerdict {
  bool retry = false;
  std::optional<std::string> cause;  // "unexpected HTTP status 503 Service Unavailable"
};

// failure kNone means status and status_line describe the response.
RetryVerdict CheckRetry(TransportFailure failure, long status, std::string_view status_line);

// The wait before retry number retry_index + 1 (retry_index from 0): 2^i s up to
// 30 s, or the whole seconds of Retry-After on a 429 or 503 (negative gives 0).
std::chrono::seconds Backoff(int retry_index, long status, std::string_view retry_after);


// "Get", "Head": the operation word of a failed request's message.
std::string OperationWord(std::string_view method);

// The URL with a password replaced by "xxxxx".
std::string RedactURL(std::string_view url);

// The proxy settings as a Go program reads them: upper case first, then lower case.
struct ProxyEnvironment {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
};
ProxyEnvironment ProxyEnvironmentFrom(const base::EnvLookup& env);

// The proxy URL for a request ("" for a direct connection): HTTPS_PROXY for https,
// HTTP_PROXY for http, none for localhost and loopback addresses or a host that
// NO_PROXY names (domains with their subdomains, IP addresses, CIDR ranges,
// optional ports, "*"). A proxy without a scheme is taken as http://.
std::string ProxyFor(const ProxyEnvironment& env, std::string_view scheme, std::string_view host,
                     std::string_view port);

// ProxyFor for a whole URL ("scheme://[user@]host[:port]/..."); the port defaults
// to the scheme's. "" for a URL without "://".
std::string ProxyForURL(const ProxyEnvironment& env, std::string_view url);

}  // namespace ravlin::http
