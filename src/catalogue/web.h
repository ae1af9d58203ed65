// The retrying HTTP client and ReadJSON.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "catalogue/settings.h"

namespace ravlin::web {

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
struct customLeveledLogger {
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) const {
    base::log::Debugf(format, std::forward<Args>(args)...);
  }
};

// A client with its own connection cache; it lives for the requests of one caller.
// Not for use by two threads at once.
class HTTPRetryClient {
 public:
  explicit HTTPRetryClient(const catalogue::Settings& settings);
  ~HTTPRetryClient();
  HTTPRetryClient(HTTPRetryClient&&) noexcept;
  HTTPRetryClient& operator=(HTTPRetryClient&&) noexcept;

  // method is "GET" or "HEAD". Up to 5 attempts with waits of 1, 2, 4 and 8 s (or
  // Retry-After on 429/503).
  base::Result<Response> Do(std::string_view method, const std::string& url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

HTTPRetryClient NewHTTPRetryClient(const catalogue::Settings& settings);

// One request through a new retrying client.
base::Result<Response> Do(const catalogue::Settings& settings, std::string_view method,
                          const std::string& url);

// GET url and hand the body to decode; the status code is not looked at.
base::Status ReadJSON(const catalogue::Settings& settings, const std::string& url,
                      const std::function<base::Status(std::string_view body)>& decode);

}  // namespace ravlin::web
