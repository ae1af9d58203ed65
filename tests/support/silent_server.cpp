/*
 * Listens on a loopback port and lets one thread accept connections and hold them open in silence.
 * The constructor starts that thread only when the port is known; the destructor wakes it through
 * an eventfd, joins it and then closes the descriptors.
 */
#include "support/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace ravlin::testsupport {

SilentServer::SilentServer() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_ < 0 || wake_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_, 64) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_ >= 0) ::close(listen_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error("silent server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

SilentServer::~SilentServer() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  acceptor_.join();
  for (int fd : accepted_) ::close(fd);
  ::close(listen_);
  ::close(wake_);
}

void SilentServer::Accept() {
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accept4: the listener blocks, so accepting when only the eventfd is ready
    // could hang the destructor's join.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) accepted_.push_back(fd);  // held open, never read or written
  }
}

}  // namespace ravlin::testsupport
