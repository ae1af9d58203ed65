// The head of an HTTP/1.x request, read with limits: the demo's proxy and HTTPS server
// take requests from any local program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlin::demo_catalogue {

inline constexpr size_t kMaxRequestLine = 1024;  // bytes, without the CRLF
inline constexpr size_t kMaxHead = 8192;         // request line and headers, with CRLFs
inline constexpr size_t kMaxHeaderLines = 50;

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;
  // First value of a header, names compared without case; "" when absent.
  std::string Header(std::string_view name) const;
};

enum class HeadStatus {
  kComplete,
  kIncomplete,    // read more
  kBadRequest,    // 400
  kLineTooLong,   // 414
  kHeadTooLarge,  // 431: too many bytes or too many lines
};

struct ParsedHead {
  HeadStatus status = HeadStatus::kIncomplete;
  RequestHead head;     // set when complete
  size_t consumed = 0;  // bytes of the head, CRLF CRLF included, when complete
};

// Looks at the bytes received so far.
ParsedHead ParseHead(std::string_view received);

// The status line and the few headers of an answer without body (or with a short text).
std::string SimpleResponse(int status, std::string_view extra_headers = "",
                           std::string_view body = "");

}  // namespace ravlin::demo_catalogue
