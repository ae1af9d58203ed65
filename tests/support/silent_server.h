// A TCP listener on 127.0.0.1 that accepts every connection and never says a
// word: a peer whose handshake never completes (an ssh client waits there past
// its connect time-out, since TCP did connect).
#pragma once

#include <thread>
#include <vector>

namespace ravlin::testsupport {

class SilentServer {
 public:
  SilentServer();
  // Closes the listener and every accepted connection.
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }

 private:
  void Accept();

  int listen_ = -1;
  int wake_ = -1;  // an eventfd that ends the accepting thread
  int port_ = 0;
  std::vector<int> accepted_;  // touched only by the accepting thread until it is joined
  std::thread acceptor_;
};

}  // namespace ravlin::testsupport
