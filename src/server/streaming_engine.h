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
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ravlin::server {

struct StreamedAnswer {
  std::string status = "200 OK";
  // Fills the next piece of the body; false once there is none.
  std::function<bool(std::string& piece)> next = nullptr;
  // A Content-Length header when set (it need not be true), else chunked.
  std::optional<std::uint64_t> content_length;
};

using BodyPieces = std::function<bool(std::string& piece)>;

// `text` again and again until about `mib` MiB are out, then `last`.
inline BodyPieces Repeated(std::string text, std::size_t mib, std::string first = "",
                           std::string last = "") {
  auto sent = std::make_shared<std::size_t>(0);
  return [=](std::string& piece) {
    if (*sent > mib << 20) return false;
    if (*sent == 0) piece = first;
    while (piece.size() < (64u << 10)) piece += text;
    *sent += piece.size();
    if (*sent > mib << 20) piece += last;
    return true;
  };
}

// A service list of about `mib` MiB in the shape a real Engine sends (two labels a
// service); with `ports`, each service also publishes that many ports, small objects
// as large specifications hold.
// `count`, when given, is the number of services sent so far.
inline BodyPieces ServiceList(std::size_t mib, int ports = 0,
                              std::shared_ptr<long> count = nullptr) {
  std::string published;
  for (int i = 0; i < ports; ++i) {
    published += std::string(i ? "," : "") + R"({"Protocol":"tcp","TargetPort":)" +
                 std::to_string(8000 + i) + R"(,"PublishedPort":)" + std::to_string(30000 + i) +
                 R"(,"PublishMode":"ingress"})";
  }
  auto sent = std::make_shared<std::size_t>(0);
  auto n = count ? count : std::make_shared<long>(0);
  auto ended = std::make_shared<bool>(false);
  return [=](std::string& piece) {
    if (*ended) return false;
    if (*sent >= mib << 20) {
      piece = *n == 0 ? "[]" : "]";
      *ended = true;
      return true;
    }
    while (piece.size() < (64u << 10)) {
      std::string id = std::to_string(*n);
      piece += (*n == 0 ? "[" : ",");
      piece += R"({"ID":"2gk2ni6wg6qhox4q6nc)" + id +
               R"(","Version":{"Index":11},)"
               R"("CreatedAt":"2026-12-20T12:49:50.201642653Z","UpdatedAt":)"
               R"("2026-12-20T12:49:50.201642653Z","Spec":{"Name":"web)" +
               id + R"(_app","Labels":{"com.docker.stack.namespace":"web)" + id +
               R"(","tessaly.web)" + id +
               R"(.version":"1.2.0+5.4"},"TaskTemplate":)"
               R"({"ContainerSpec":{"Image":"busybox:latest","Init":false,"DNSConfig":{},)"
               R"("Isolation":"default"},"Resources":{"Limits":{},"Reservations":{}},)"
               R"("Placement":{},"ForceUpdate":0,"Runtime":"container"},"Mode":)"
               R"({"Replicated":{"Replicas":0}},"EndpointSpec":{"Mode":"vip","Ports":[)" +
               published + R"(]}},"Endpoint":{"Spec":{}}})";
      ++*n;
    }
    *sent += piece.size();
    return true;
  };
}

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
