// The retrying HTTP client and ReadJSON.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "catalogue/settings.h"

namespace ravlin::web {

struct Response {
  long status = 0;
  std::string status_line;  // "503 Service Unavailable"
  std::map<std::string, std::vector<std::string>> headers;  // lower-case names
  std::string body;
  // First value of a header (name in lower case), "" when absent.
  std::string Header(const std::string& lower_name) const;
};

// One request through the retrying client (5 attempts, waits 1, 2, 4, 8 s).
base::Result<Response> Do(const catalogue::Settings& settings, std::string_view method,
                          const std::string& url);

// GET url and hand the body to decode; the status code is not looked at.
base::Status ReadJSON(const catalogue::Settings& settings, const std::string& url,
                      const std::function<base::Status(std::string_view body)>& decode);

}  // namespace ravlin::web
