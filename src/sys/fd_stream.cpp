/*
 * Reads and writes a descriptor so that Close and SetDeadline from other threads can reach an
 * operation in progress. Read and Write register with Enter, try the system call first and wait in
 * Await only when it gives EAGAIN; Leave ends their use. Await polls the descriptor together with
 * an eventfd that Close and SetDeadline write to. The mutex guards the user count, the closed flag
 * and the deadline, and is not held during a poll or a transfer.
 */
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

}  // namespace

FdStream::FdStream(UniqueFd fd, std::string name, bool socket)
    : fd_(std::move(fd)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      name_(std::move(name)),
      socket_(socket) {
  // EAGAIN, which leads to Await, needs non-blocking mode. The flag belongs to the open file
  // description, so duplicates of fd get it too.
  int flags = fcntl(fd_.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd_.Get(), F_SETFL, flags | O_NONBLOCK);
}

// Called with mu_ held and no user left: a number closed earlier could be reused by another open
// while a read still names it.
void FdStream::CloseFds() {
  fd_.Reset();
  wake_.Reset();
}

// Close does not wait for running operations, so none may be left when the stream is destroyed.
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
  // Await does not drain the eventfd once closed_ is set, so it stays readable and wakes each
  // waiter.
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.Get(), &one, sizeof one);
}

void FdStream::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(mu_);
  deadline_ = deadline;
  // With no user there is nobody to wake; the next Await reads deadline_ afresh.
  if (users_ == 0 || closed_) return;
  // A waiting operation takes up the new deadline; it drains the wake-up itself.
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.Get(), &one, sizeof one);
}

FdStream::Ready FdStream::Await(short events) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard lock(mu_);
      if (closed_) return Ready::kClosed;
      deadline = deadline_;
    }
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Ready::kTimedOut;
      // The cap keeps the value within int; a deadline 150 s away takes polls of 60, 60 and 30 s.
      timeout_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd fds[2] = {{fd_.Get(), events, 0}, {wake_.Get(), POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // the deadline is checked above
    if (fds[1].revents != 0) {
      std::lock_guard lock(mu_);
      if (closed_) return Ready::kClosed;
      std::uint64_t count;  // a new deadline: drained, looked at again
      [[maybe_unused]] auto r = ::read(wake_.Get(), &count, sizeof count);
      continue;
    }
    return Ready::kYes;  // ready, or an error the next call reports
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
    // Tried before the deadline is looked at, so bytes already there are returned even when it has
    // passed.
    ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n > 0) {
      result.count = static_cast<std::size_t>(n);
      break;
    }
    if (n == 0) {
      result.eof = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      Ready ready = Await(POLLIN);
      if (ready == Ready::kYes) continue;
      result = ready == Ready::kClosed ? closed() : IoResult{0, TimedOut("read", name_)};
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
    // After a short write, say 4 of 10 bytes, the next starts at offset 4 with 6 left; on an
    // error, count keeps what was already written.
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
      Ready ready = Await(POLLOUT);
      if (ready == Ready::kYes) continue;
      result.err = ready == Ready::kClosed ? closed() : TimedOut("write", name_);
      break;
    }
    result.err = base::ErrnoError("write", name_, errno);
    break;
  }
  Leave();
  return result;
}

}  // namespace ravlin::sys
