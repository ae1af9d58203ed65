// The demo's catalogue service: the catalogue document over HTTPS on 127.0.0.1, with a
// certificate for the catalogue's host signed by a CA of its own, behind an HTTP CONNECT
// proxy on 127.0.0.1 that tunnels only to that host. A client given the proxy (HTTPS_PROXY)
// and the CA (SSL_CERT_FILE) fetches the catalogue as it would from the real host.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "authority.h"
#include "base/error.h"

namespace ravlin::demo_catalogue {

struct Options {
  std::string host;           // "recipes.tessaly.org": the certificate's name, tunnels' goal
  std::string path;           // "/recipes.json"
  std::string body;           // the document served there
  std::string last_modified;  // its Last-Modified header, an HTTP date
  int max_tunnels = 16;       // proxy connections at once; more are answered 503
  int max_connections = 32;   // HTTPS connections at once; more are closed
  // A connection that sends nothing for this long is closed (a head not finished, a
  // tunnel or a kept-alive connection without traffic).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

class Service {
 public:
  // Makes the CA and the certificate, binds both listeners and starts serving.
  static base::Result<std::unique_ptr<Service>> Start(Options options);
  ~Service();  // stops accepting, closes every connection, joins the threads
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int ProxyPort() const;
  int HttpsPort() const;
  const std::string& AuthorityPem() const;  // the CA certificate: the client's CA file

 private:
  struct Impl;
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "Sun, 20 Dec 2026 04:00:00 GMT".
std::string HttpDate(std::chrono::system_clock::time_point t);

}  // namespace ravlin::demo_catalogue
