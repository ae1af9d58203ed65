#include "sys/fd_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace ravlin::sys {

namespace {

// The words of a wait whose deadline passed, as Go's os package has them.
base::Error TimedOut(std::string_view op, const std::string& name) {
  return base::Error{std::string(op) + " " + name + ": i/o timeout", 0, base::ErrorKind::kTimeout};
}

// The calling thread's own wake-up descriptor, made on its first wait and closed
// when it ends: one per thread that waits, not one per stream. -1 when none could be
// made; the wait then looks at its stream's state every 50 ms.
int ThreadWake() {
  thread_local UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return wake.Get();
}

void Drain(int wake) {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
}

}  // namespace

FdStream::FdStream(UniqueFd fd, std::string name, bool socket)
    : fd_(std::move(fd)), read_name_(name), write_name_(std::move(name)), socket_(socket) {
  int flags = fcntl(fd_.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd_.Get(), F_SETFL, flags | O_NONBLOCK);
}

FdStream::FdStream(UniqueFd socket, TwoWay names)
    : FdStream(std::move(socket), std::move(names.read_name), true) {
  write_name_ = std::move(names.write_name);
}

// Close does not wait for running operations, so none may be left when the stream is destroyed.
FdStream::~FdStream() { Close(); }

bool FdStream::Enter(Half half) {
  std::lock_guard lock(mu_);
  if ((closed_ & half) != 0) return false;
  ++users_;
  return true;
}

bool FdStream::Closed(Half half) {
  std::lock_guard lock(mu_);
  return (closed_ & half) != 0;
}

void FdStream::Leave() {
  std::lock_guard lock(mu_);
  if (--users_ == 0 && closed_ == (kRead | kWrite)) fd_.Reset();
}

void FdStream::Close() { CloseHalves(kRead | kWrite); }

void FdStream::CloseRead() { CloseHalves(socket_ ? kRead : kRead | kWrite); }

void FdStream::CloseWrite() { CloseHalves(socket_ ? kWrite : kRead | kWrite); }

void FdStream::CloseHalves(int halves) {
  std::lock_guard lock(mu_);
  halves &= ~closed_;
  if (halves == 0) return;
  closed_ |= halves;
  if (closed_ == (kRead | kWrite) && users_ == 0) {
    fd_.Reset();
    return;
  }
  if (socket_) {
    // The peer learns of it now, not when the last operation lets the descriptor go.
    ::shutdown(fd_.Get(), halves == kRead ? SHUT_RD : halves == kWrite ? SHUT_WR : SHUT_RDWR);
  }
  WakeWaiters();
}

void FdStream::WakeWaiters() {
  std::uint64_t one = 1;
  for (int wake : waiters_) [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
}

void FdStream::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(mu_);
  deadline_ = deadline;
  WakeWaiters();  // a waiting operation takes up the new deadline
}

FdStream::Ready FdStream::Await(short events, Half half) {
  using Clock = std::chrono::steady_clock;
  const int wake = ThreadWake();
  if (wake >= 0) Drain(wake);  // a wake-up left from an earlier wait
  for (;;) {
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard lock(mu_);
      if ((closed_ & half) != 0) return Ready::kClosed;
      deadline = deadline_;
      if (wake >= 0) waiters_.push_back(wake);
    }
    int timeout_ms = wake >= 0 ? 60'000 : 50;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, timeout_ms));
    }
    pollfd fds[2] = {{fd_.Get(), events, 0}, {wake, POLLIN, 0}};
    int n = timeout_ms == 0 ? 0 : ::poll(fds, wake >= 0 ? 2 : 1, timeout_ms);
    const int poll_errno = errno;
    {
      std::lock_guard lock(mu_);
      if (wake >= 0) std::erase(waiters_, wake);
    }
    if (n < 0 && poll_errno == EINTR) continue;
    if (n == 0) {
      if (deadline && Clock::now() >= *deadline) {
        std::lock_guard lock(mu_);
        if ((closed_ & half) != 0) return Ready::kClosed;
        if (deadline_ == deadline) return Ready::kTimedOut;
      }
      continue;
    }
    if (fds[1].revents != 0) {
      Drain(wake);  // a close or a new deadline: looked at again
      continue;
    }
    return Ready::kYes;  // ready, or an error the next call reports
  }
}

IoResult FdStream::Read(std::span<char> buffer) {
  auto closed = [&] {
    return IoResult{0, base::Error{"read " + read_name_ + ": file already closed"}};
  };
  if (!Enter(kRead)) return closed();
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
      // Our own CloseRead can end a read before its wake-up is seen: closed, not the peer's end.
      if (Closed(kRead)) {
        result = closed();
      } else {
        result.eof = true;
      }
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      Ready ready = Await(POLLIN, kRead);
      if (ready == Ready::kYes) continue;
      result = ready == Ready::kClosed ? closed() : IoResult{0, TimedOut("read", read_name_)};
      break;
    }
    result.err = base::ErrnoError("read", read_name_, errno);
    break;
  }
  Leave();
  return result;
}

IoResult FdStream::Write(std::span<const char> bytes) {
  auto closed = [&] { return base::Error{"write " + write_name_ + ": file already closed"}; };
  IoResult result;
  if (!Enter(kWrite)) {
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
      Ready ready = Await(POLLOUT, kWrite);
      if (ready == Ready::kYes) continue;
      result.err = ready == Ready::kClosed ? closed() : TimedOut("write", write_name_);
      break;
    }
    result.err = Closed(kWrite) ? closed() : base::ErrnoError("write", write_name_, errno);
    break;
  }
  Leave();
  return result;
}

}  // namespace ravlin::sys
