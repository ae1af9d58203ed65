/*
 * Runs a small CONNECT proxy on background threads. One thread accepts connections and hands each
 * to a worker, which reads the request head, checks credentials if some are set, connects to a
 * loopback port and then copies bytes both ways. Waits for input are polls of 50 ms, and each
 * thread looks at the shared stopping flag after a poll, which is how the destructor ends them.
 * The list of targets and the list of workers are shared under one mutex.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ravlin::testsupport {
namespace {

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop drops what went out and sends the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Gives a connected socket that the caller must close, or -1 with nothing left open.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// "Basic " and the base64 of "user:password", as a client sends it.
std::string BasicCredentials(const std::string& user, const std::string& password) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out = "Basic ";
  for (size_t i = 0; i < in.size(); i += 3) {
    // Three bytes make a 24-bit number, read out as four 6-bit indexes: "a:b" is 0x613A62, giving
    // 24, 19, 41, 34, or "YTpi". Missing bytes count as zero and their places become '=', so "a:"
    // gives "YTo=".
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Whether the request head carries this Proxy-Authorization value (the name in any case).
bool Authorized(const std::string& head, const std::string& credentials) {
  // Lowering keeps the length, so offsets found in the copy hold in head, where the value is
  // compared with its case intact.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a header line, so the name inside
  // another header's value does not count.
  const std::string name = "\r\nproxy-authorization:";
  for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    size_t begin = head.find_first_not_of(' ', at + name.size());
    size_t end = head.find("\r\n", begin);
    if (begin != std::string::npos && head.compare(begin, end - begin, credentials) == 0)
      return true;
  }
  return false;
}

}  // namespace

struct ConnectProxy::Impl {
  int listen_fd = -1;
  int port = 0;
  std::string credentials;  // the Proxy-Authorization asked for; "" asks for none
  // Atomic because workers raise it while a test reads it without the mutex.
  std::atomic<int> refused{0};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;  // guards the two below
  std::vector<std::string> targets;
  std::vector<std::thread> workers;

  // Copies both ways until either side closes or the proxy stops.
  void Splice(int a, int b) {
    char buf[16384];
    for (;;) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      int r = ::poll(p, 2, 50);
      if (stopping) return;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;
      for (int i = 0; i < 2; ++i) {
        // A hang-up or error also sets revents; recv then reports it and ends the tunnel.
        if (p[i].revents == 0) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(p[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
      }
    }
  }

  // Owns client and closes it on every way out.
  void Serve(int client) {
    std::string head;
    char buf[4096];
    size_t end;
    for (;;) {  // a client that was asked for credentials asks again on the same connection
      while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < 8192) {
        pollfd p{client, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (stopping) break;
        if (r <= 0) continue;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // end is also npos here when the client left, the proxy is stopping, or 8192 bytes came
      // without a blank line.
      if (end == std::string::npos || head.rfind("CONNECT ", 0) != 0) {
        SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
        ::close(client);
        return;
      }
      // end + 2 keeps the line break after the last header.
      if (credentials.empty() || Authorized(head.substr(0, end + 2), credentials)) break;
      ++refused;
      // Drops only the refused head; bytes of a following request that were already read stay for
      // the next round.
      head.erase(0, end + 4);
      if (!SendAll(client,
                   "HTTP/1.1 407 Proxy Authentication Required\r\n"
                   "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")) {
        ::close(client);
        return;
      }
    }
    // The target starts after the 8 characters of "CONNECT ": in "CONNECT git.localhost:4431
    // HTTP/1.1" the next space is at 26, so 18 characters are taken.
    std::string target = head.substr(8, head.find(' ', 8) - 8);
    {
      // Recorded before the reply, so a client that has seen the 200 finds its target in the list.
      std::lock_guard lock(mu);
      targets.push_back(target);
    }
    int upstream = ConnectLoopback(std::atoi(target.substr(target.rfind(':') + 1).c_str()));
    if (upstream < 0) {
      SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    } else if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
               SendAll(upstream, std::string_view(head).substr(end + 4))) {
      Splice(client, upstream);
    }
    if (upstream >= 0) ::close(upstream);
    ::close(client);
  }

  void Accept() {
    for (;;) {
      pollfd p{listen_fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (stopping) return;
      if (r <= 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      workers.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

ConnectProxy::ConnectProxy() : ConnectProxy("", "") {}

ConnectProxy::ConnectProxy(const std::string& user, const std::string& password)
    : impl_(std::make_unique<Impl>()) {
  if (!user.empty()) impl_->credentials = BasicCredentials(user, password);
  // Holds for the whole process and stays in force after the proxy is gone.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at 0, so the system picks a free one and getsockname reads it back.
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("test proxy: ") + std::strerror(errno));
  impl_->port = ntohs(addr.sin_port);
  // Started last, since the threads read the socket and credentials without a lock.
  impl_->acceptor = std::thread([this] { impl_->Accept(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->stopping = true;
  // Once the acceptor has ended, no worker can be added and nothing polls the listening socket, so
  // it can be closed.
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    // Taken out under the lock but joined without it: a worker may still need the mutex to record
    // its target, and joining while holding it would deadlock.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
}

int ConnectProxy::Port() const { return impl_->port; }

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

int ConnectProxy::Refused() const { return impl_->refused; }

}  // namespace ravlin::testsupport
