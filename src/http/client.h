// The retrying HTTP client and ReadJSON.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "http/policy.h"

namespace ravlin::http {

// Waits `d`, or less when `stop` is requested first; false when cut short.
bool WaitFor(std::chrono::seconds d, std::stop_token stop);

// The wait between two attempts: by default WaitFor. Tests hand in a function
// of the time (and maybe the stop token) that records instead of waiting.
class Sleeper {
 public:
  Sleeper() : fn_(WaitFor) {}
  Sleeper(std::nullptr_t) {}  // no wait at all
  template <class F>
  requires(std::is_invocable_v<F&, std::chrono::seconds> &&
           !std::is_same_v<std::remove_cvref_t<F>, Sleeper>) Sleeper(F f)
      : fn_([f = std::move(f)](std::chrono::seconds d, std::stop_token) mutable {
          f(d);
          return true;
        }) {}
  template <class F>
  requires(std::is_invocable_r_v<bool, F&, std::chrono::seconds, std::stop_token> &&
           !std::is_invocable_v<F&, std::chrono::seconds> &&
           !std::is_same_v<std::remove_cvref_t<F>, Sleeper>) Sleeper(F f)
      : fn_(std::move(f)) {}

  // False when the wait was cut short by a stop.
  bool operator()(std::chrono::seconds d, std::stop_token stop = {}) const {
    return fn_ ? fn_(d, std::move(stop)) : true;
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  std::function<bool(std::chrono::seconds, std::stop_token)> fn_;
};

// How the client connects and waits; the defaults are the program's own.
struct Options {
  // Waits between retries; tests record instead of sleeping.
  Sleeper sleep;
  // Requested, it ends the retries (the last failure is the answer) and aborts a
  // transfer in flight within about a second.
  std::stop_token stop;
  std::string ca_file;  // a CA bundle used instead of the system's; "" for the system's
  std::string ca_dir;   // a CA folder used instead of the system's; "" for the system's
  // The connection (TCP, a proxy's CONNECT, TLS) is made within this, or the attempt fails.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // An attempt that moves fewer than low_speed_bytes a second for stall_timeout has
  // stalled and fails, as an unreachable peer does: a trickle counts as a stall.
  std::chrono::seconds stall_timeout{10};
  long low_speed_bytes = 1024;
  // The longest one attempt (one request, without its redirects) may take, however it moves.
  std::chrono::milliseconds attempt_timeout{std::chrono::minutes(2)};
  // A body past this size (unpacked) fails the request, without a retry.
  std::size_t max_body_bytes = kMaxBodyBytes;
  ProxyEnvironment proxies;  // HTTP_PROXY, HTTPS_PROXY, NO_PROXY
};

// The program's options: proxies, and the CA bundle and folder of SSL_CERT_FILE
// and SSL_CERT_DIR, as OpenSSL and Go programs take them.
Options OptionsFromEnvironment(const base::EnvLookup& env);

struct Response {
  long status = 0;
  std::string status_line;                                  // "503 Service Unavailable"
  std::map<std::string, std::vector<std::string>> headers;  // lower-case names
  std::string body;
  // Set when the headers arrived but the body broke off (closed, stalled); the
  // answer still counts as handed back, as it would before a body is read.
  std::optional<base::Error> body_error;
  // First value of a header (name in lower case), "" when absent.
  std::string Header(const std::string& lower_name) const;
};

// The retrying client's log adapter: every line goes to the levelled logger at debug level.
struct CustomLeveledLogger {
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) const {
    base::log::Debug(format, std::forward<Args>(args)...);
  }
};

// A client with its own connection cache; it lives for the requests of one caller.
// Not for use by two threads at once.
class HTTPRetryClient {
 public:
  explicit HTTPRetryClient(const Options& options);
  ~HTTPRetryClient();
  HTTPRetryClient(HTTPRetryClient&&) noexcept;
  HTTPRetryClient& operator=(HTTPRetryClient&&) noexcept;

  // method is "GET" or "HEAD". Up to 5 attempts with waits of 1, 2, 4 and 8 s (or
  // Retry-After on 429/503); a stop of the options' token ends them early.
  base::Result<Response> Do(std::string_view method, const std::string& url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

HTTPRetryClient NewHTTPRetryClient(const Options& options);

// One request through a new retrying client.
base::Result<Response> Do(const Options& options, std::string_view method, const std::string& url);

// GET url and hand the body to decode; the status code is not looked at.
base::Status ReadJSON(const Options& options, const std::string& url,
                      const std::function<base::Status(std::string_view body)>& decode);
base::Status ReadJSON(HTTPRetryClient& client, const std::string& url,
                      const std::function<base::Status(std::string_view body)>& decode);
// ReadJSON's part after the GET: the request's error, or a body that broke off, fails
// before decode sees the body.
base::Status DecodeJSONAnswer(const base::Result<Response>& answer,
                              const std::function<base::Status(std::string_view body)>& decode);

}  // namespace ravlin::http
