// File descriptors as owners: closed when the owner goes, so no error path
// leaks one.
#pragma once

#include <unistd.h>

#include <utility>

#include "base/error.h"

namespace ravlin::sys {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose both ends are close-on-exec (plus `flags`, such as O_NONBLOCK).
base::Result<Pipe> MakePipe(int flags = 0);

// Two connected ends of a unix stream socket, both close-on-exec: one descriptor
// carries both directions, as a child's standard input and output at once.
struct SocketPair {
  UniqueFd ours;
  UniqueFd theirs;
};
base::Result<SocketPair> MakeSocketPair();

}  // namespace ravlin::sys
