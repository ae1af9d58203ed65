// An HTTP CONNECT proxy on 127.0.0.1 for tests. Every tunnel goes to 127.0.0.1 at
// the port asked for, whatever host is named, so a client reaches a local server by
// a name that exists nowhere (and that nothing on this machine resolves).
//
//   ConnectProxy proxy;
//   options.proxies.https_proxy = proxy.Url();   // "http://127.0.0.1:PORT"
//   proxy.Targets();                              // {"git.localhost:4431", ...}
//
// Made with a user (not "") and password, it asks for them (407, Basic) before it opens a
// tunnel.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ravlin::testsupport {

class ConnectProxy {
 public:
  ConnectProxy();
  ConnectProxy(const std::string& user, const std::string& password);
  ~ConnectProxy();  // stops accepting, closes every tunnel, joins the threads
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int Port() const;
  std::string Url() const;
  // The "host:port" of every CONNECT so far that opened a tunnel, in order.
  std::vector<std::string> Targets() const;
  // How many CONNECTs were answered 407 for want of the right credentials.
  int Refused() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ravlin::testsupport
