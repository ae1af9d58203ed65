// A stand-in Engine on a unix socket for answers no real Engine can be made to
// send (hundreds of MiB, deep nesting): each body is made piece by piece while it
// is sent, so the sender never holds it whole. For tests and benchmarks only.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "server/test_answer_bodies.h"

namespace ravlin::server {

struct StreamedAnswer {
  std::string status = "200 OK";
  // Fills the next piece of the body; false once there is none.
  BodyPieces next = nullptr;
  // A Content-Length header when set (it need not be true), else chunked.
  std::optional<std::uint64_t> content_length;
};

class StreamingEngine {
 public:
  using Answer = std::function<StreamedAnswer(const std::string& request_line)>;

  StreamingEngine(const std::string& path, Answer answer) : answer_(std::move(answer)) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listen_, 4) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~StreamingEngine() {
    ::shutdown(listen_, SHUT_RDWR);
    if (int fd = conn_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  bool Listening() const { return ok_; }

 private:
  // One connection at a time, its requests in turn.
  void Serve() {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      conn_ = fd;
      std::string in;
      char buf[4096];
      for (;;) {
        auto end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
          ssize_t n = ::read(fd, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        std::string line = in.substr(0, in.find("\r\n"));
        in.erase(0, end + 4);
        if (!Send(fd, answer_(line.substr(0, line.rfind(' '))))) break;
      }
      conn_ = -1;
      ::close(fd);
    }
  }

  static bool Write(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;  // the client has gone, as it may mid-answer
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  static bool Send(int fd, const StreamedAnswer& a) {
    std::string head = "HTTP/1.1 " + a.status + "\r\nContent-Type: application/json\r\n";
    head += a.content_length ? "Content-Length: " + std::to_string(*a.content_length) + "\r\n"
                             : "Transfer-Encoding: chunked\r\n";
    if (!Write(fd, head + "\r\n")) return false;
    std::string piece;
    while (a.next && (piece.clear(), a.next(piece))) {
      if (piece.empty()) continue;
      if (!a.content_length) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        piece.insert(0, size);
        piece += "\r\n";
      }
      if (!Write(fd, piece)) return false;
    }
    return a.content_length || Write(fd, "0\r\n\r\n");
  }

  Answer answer_;
  int listen_ = -1;
  std::atomic<int> conn_{-1};
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace ravlin::server
