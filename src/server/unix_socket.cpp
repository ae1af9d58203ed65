#include "server/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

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

 private:
  sys::FdStream stream_;
};

}  // namespace

Dialer UnixSocketDialer(std::string socketPath) {
  return [socketPath]() -> base::Result<std::unique_ptr<Conn>> {
    auto fail = [&](int e) {
      return base::Fail(
          base::Error{"dial unix " + socketPath + ": connect: " + base::ErrnoText(e), e});
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return fail(ENAMETOOLONG);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    sys::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(errno);
    int rc;
    do {
      rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(errno);
    return std::unique_ptr<Conn>(std::make_unique<UnixConn>(std::move(fd), socketPath));
  };
}

}  // namespace ravlin::server
