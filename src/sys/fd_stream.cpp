#include "sys/fd_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ravlin::sys {

FdStream::FdStream(UniqueFd fd, std::string name, bool socket)
    : fd_(std::move(fd)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      name_(std::move(name)),
      socket_(socket) {
  int flags = fcntl(fd_.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd_.Get(), F_SETFL, flags | O_NONBLOCK);
}

void FdStream::CloseFds() {
  fd_.Reset();
  wake_.Reset();
}

FdStream::~FdStream() { Close(); }

bool FdStream::Enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++users_;
  return true;
}

void FdStream::Leave() {
  std::lock_guard lock(mu_);
  if (--users_ == 0 && closed_) CloseFds();
}

void FdStream::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  if (users_ == 0) {
    CloseFds();
    return;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.Get(), &one, sizeof one);
}

bool FdStream::Await(short events) {
  for (;;) {
    pollfd fds[2] = {{fd_.Get(), events, 0}, {wake_.Get(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return false;
    return true;  // ready, or an error the next call reports
  }
}

IoResult FdStream::Read(std::span<char> buffer) {
  auto closed = [&] { return IoResult{0, base::Error{"read " + name_ + ": file already closed"}}; };
  if (!Enter()) return closed();
  IoResult result;
  // read(2) of no bytes gives 0, which would read as end of stream.
  if (buffer.empty()) {
    Leave();
    return result;
  }
  for (;;) {
    ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n > 0) {
      result.count = static_cast<std::size_t>(n);
      break;
    }
    if (n == 0) {
      result = EofResult();
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (Await(POLLIN)) continue;
      result = closed();
      break;
    }
    result.err = base::ErrnoError("read", name_, errno);
    break;
  }
  Leave();
  return result;
}

IoResult FdStream::Write(std::span<const char> bytes) {
  auto closed = [&] { return base::Error{"write " + name_ + ": file already closed"}; };
  IoResult result;
  if (!Enter()) {
    result.err = closed();
    return result;
  }
  while (result.count < bytes.size()) {
    const char* from = bytes.data() + result.count;
    std::size_t left = bytes.size() - result.count;
    ssize_t n =
        socket_ ? ::send(fd_.Get(), from, left, MSG_NOSIGNAL) : ::write(fd_.Get(), from, left);
    if (n >= 0) {
      result.count += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (Await(POLLOUT)) continue;
      result.err = closed();
      break;
    }
    result.err = base::ErrnoError("write", name_, errno);
    break;
  }
  Leave();
  return result;
}

}  // namespace ravlin::sys
