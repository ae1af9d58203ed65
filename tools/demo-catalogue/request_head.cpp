/*
 * Parses the head of an HTTP request from the bytes received so far and formats short responses
 * that end a connection. ParseHead keeps no state: it needs everything received from the start of
 * the request on each call, and reports an incomplete head until the blank line is there. Size
 * limits on the line and the head come before any syntax check, so oversized input gets its own
 * status instead of a bad request.
 */
#include "request_head.h"

#include <cctype>

namespace ravlin::demo_catalogue {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The characters HTTP allows in a method or a header name.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Visible ASCII and blanks; anything else (controls, bytes above 0x7e) is refused.
bool IsFieldText(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u > 0x7e) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Wants exactly two spaces. In "GET /a HTTP/1.1" they are at 3 and 6, so the target starts at 4
// and is 6 - 3 - 1 = 2 long. head is written only after every check has passed.
bool ParseRequestLine(std::string_view line, RequestHead& head) {
  size_t s1 = line.find(' ');
  if (s1 == std::string_view::npos) return false;
  size_t s2 = line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos)
    return false;
  std::string_view method = line.substr(0, s1), target = line.substr(s1 + 1, s2 - s1 - 1),
                   version = line.substr(s2 + 1);
  if (method.empty() || target.empty()) return false;
  for (char c : method)
    if (!IsTokenChar(c)) return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  head.method = method;
  head.target = target;
  head.version = version;
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

}  // namespace

// The first of several equal names wins, and an absent header looks the same as an empty one.
std::string RequestHead::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (SameText(k, name)) return v;
  return "";
}

ParsedHead ParseHead(std::string_view received) {
  ParsedHead out;
  size_t line_end = received.find("\r\n");
  if (line_end == std::string_view::npos) {
    // Past the limit no later byte can help, so the wait for a line end stops here.
    out.status =
        received.size() > kMaxRequestLine ? HeadStatus::kLineTooLong : HeadStatus::kIncomplete;
    return out;
  }
  if (line_end > kMaxRequestLine) {
    out.status = HeadStatus::kLineTooLong;
    return out;
  }
  size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos || end + 4 > kMaxHead) {
    // At kMaxHead bytes without a blank line, the head can no longer end within the limit.
    out.status = end == std::string_view::npos && received.size() < kMaxHead
                     ? HeadStatus::kIncomplete
                     : HeadStatus::kHeadTooLarge;
    return out;
  }
  // Set in advance, so that the plain returns below report a bad request.
  out.status = HeadStatus::kBadRequest;
  if (!ParseRequestLine(received.substr(0, line_end), out.head)) return out;
  // Keeps the last header's "\r\n", so each find in the loop succeeds. Without headers end equals
  // line_end and rest is empty.
  std::string_view rest = received.substr(line_end + 2, end + 2 - (line_end + 2));
  size_t lines = 0;
  while (!rest.empty()) {
    size_t nl = rest.find("\r\n");
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 2);
    if (++lines > kMaxHeaderLines) {
      out.status = HeadStatus::kHeadTooLarge;
      return out;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsFieldText(line)) return out;
    std::string_view name = line.substr(0, colon);
    // Also refuses a blank before the colon and a continuation line that starts with one.
    for (char c : name)
      if (!IsTokenChar(c)) return out;
    out.head.headers.emplace_back(name, TrimBlanks(line.substr(colon + 1)));
  }
  out.status = HeadStatus::kComplete;
  // Counts the blank line too, so bytes from this offset on belong to whatever follows the head.
  out.consumed = end + 4;
  return out;
}

// extra_headers is inserted as it stands, so each line in it must bring its own "\r\n".
std::string SimpleResponse(int status, std::string_view extra_headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += extra_headers;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace ravlin::demo_catalogue
