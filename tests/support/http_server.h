// A real HTTP/1.1 server on 127.0.0.1 for tests: scripted responses, recorded
// requests, optional TLS with a self-signed certificate, and injected faults.
//
//   HttpServer server;                               // or HttpServer({.tls = true})
//   server.Script("GET", "/recipes.json", Status(503), 5);   // five times ...
//   server.Script("GET", "/recipes.json", Ok("{}"));         // ... then this for ever
//   server.Redirect("/old", "/new");  server.RedirectLoop("/a", "/b");
//   server.SetHandler([](const HttpRequest& r) { return Ok(r.path); });
//   std::string url = server.Url("/recipes.json");   // "http://127.0.0.1:PORT/recipes.json"
//   server.Requests();                               // every request seen so far, in order
//
// Matching: scripted entries are tried in the order given; one matches when its
// method is the request's (or "*") and its path is the request's path (the target
// without the query; for a proxy request the absolute URL without the query) or "*".
// An entry with a count is used that many times, then dropped; without a count it
// stays. Unmatched requests go to the handler, or get "404 Not Found".
// A HEAD request gets the headers of the response with its Content-Length, no body.
// The server runs one thread per connection and keeps connections alive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ravlin::testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;   // as sent: "/x?y" or, to a proxy, "http://host/x?y"
  std::string path;     // target without the query
  std::string query;    // after "?", "" when absent
  std::string version;  // "HTTP/1.1"
  Headers headers;      // in the order received
  std::string body;     // Content-Length or chunked bodies, decoded
  // First value of a header, names compared without case; "" when absent.
  std::string Header(std::string_view name) const;
};

enum class Fault {
  kNone,
  kStallMidBody,  // headers and half the body, then silence until the client leaves
  kCloseMidBody,  // headers and half the body, then the connection is closed
  kCloseAtOnce,   // the connection is closed without an answer
  kSilence,       // the request is read and never answered (a proxy silent after CONNECT)
  kTrickle,       // the whole answer, head first, one byte per `trickle`
  kTrickleBody,   // the head at once, then the body one byte per `trickle`
};

struct HttpResponse {
  int status = 200;
  std::string reason;  // "" gives the standard phrase ("Service Unavailable")
  Headers headers;     // Content-Length is added unless given
  std::string body;
  Fault fault = Fault::kNone;
  std::optional<std::string> raw;  // sent byte for byte instead, then the connection closes
  std::chrono::milliseconds trickle{1000};  // the pace of kTrickle and kTrickleBody
};

HttpResponse Ok(std::string body, Headers headers = {});
HttpResponse Status(int status, std::string body = "", Headers headers = {});

// An RFC 1123 date as HTTP sends it: "Sun, 20 Dec 2026 04:00:00 GMT".
std::string HttpDate(std::chrono::system_clock::time_point t);

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int ClosedPort();

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  struct Options {
    bool tls = false;  // serve HTTPS with a fresh self-signed certificate for 127.0.0.1
    // The name (or address) the certificate is for, beside "localhost".
    std::string certificate_host = "127.0.0.1";
  };
  HttpServer();
  explicit HttpServer(Options options);
  ~HttpServer();  // stops accepting, closes every connection, joins the threads
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const;
  std::string BaseUrl() const;                   // "http://127.0.0.1:PORT" or "https://..."
  std::string Url(std::string_view path) const;  // BaseUrl() + path
  // The certificate in PEM form (TLS only); a client that trusts it verifies the server.
  const std::string& CertificatePem() const;
  // Writes CertificatePem() to a file, for a client's CA-file option.
  void WriteCertificate(const std::string& file) const;

  void Script(std::string method, std::string path, HttpResponse response, int times = -1);
  void Redirect(std::string from_path, std::string to_location, int status = 302);
  // from_a sends to from_b and back again, with relative Locations.
  void RedirectLoop(const std::string& path_a, const std::string& path_b);
  void SetHandler(HttpHandler handler);

  std::vector<HttpRequest> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();
  size_t ConnectionCount() const;  // connections accepted so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A handler that serves the repositories under project_root through
// `git http-backend` run as a CGI program (smart HTTP, fetch only).
HttpHandler GitHttpBackendHandler(std::string project_root);

}  // namespace ravlin::testsupport
