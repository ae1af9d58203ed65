/*
 * Dials a Unix stream socket and hands the connected descriptor to a Conn that forwards reads,
 * writes and deadlines to one stream. The dialer keeps only the path, so each call opens a new
 * socket.
 */
#include "server/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "server/error_details.h"
#include "sys/fd.h"
#include "sys/fd_stream.h"

namespace ravlin::server {
namespace {

class UnixConn final : public Conn {
 public:
  UnixConn(sys::UniqueFd fd, const std::string& path)
      : stream_(std::move(fd), "unix " + path, true) {}
  sys::IoResult Read(std::span<char> buffer) override { return stream_.Read(buffer); }
  sys::IoResult Write(std::span<const char> bytes) override { return stream_.Write(bytes); }
  base::Status Close() override {
    stream_.Close();
    return {};
  }
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    stream_.SetDeadline(deadline);
  }

 private:
  sys::FdStream stream_;
};

}  // namespace

Dialer UnixSocketDialer(std::string socket_path) {
  return [socket_path]() -> base::Result<std::unique_ptr<Conn>> {
    auto fail = [&](int e) {
      // Only a refused connect, a socket file with nobody listening, is kUnavailable and carries
      // kRefused; a missing file (ENOENT) is kOther.
      const bool refused = e == ECONNREFUSED;
      return base::Fail(
          base::Error{"dial unix " + socket_path + ": connect: " + base::ErrnoText(e), e,
                      refused ? base::ErrorKind::kUnavailable : base::ErrorKind::kOther,
                      refused ? &kRefused : nullptr});
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // On Linux sun_path has 108 bytes, so 107 is the longest path that leaves room for the
    // terminating zero copied below.
    if (socket_path.size() >= sizeof addr.sun_path) return fail(ENAMETOOLONG);
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    sys::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(errno);
    int rc;
    // A signal can interrupt connect; that says nothing about the Engine, so it is tried again.
    do {
      rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(errno);
    return std::unique_ptr<Conn>(std::make_unique<UnixConn>(std::move(fd), socket_path));
  };
}

}  // namespace ravlin::server
