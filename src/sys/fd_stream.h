// Reads and writes on one file descriptor that another thread may close at any
// time: a close ends the waiting operations instead of racing them, and a
// deadline ends them when it passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "sys/fd.h"

namespace ravlin::sys {

// The count of one read or write and how it ended: with an error, at the end
// of the stream (`eof`, which is no error), or neither.
struct [[nodiscard]] IoResult {
  std::size_t count = 0;
  std::optional<base::Error> err;
  bool eof = false;

  // Neither an error nor the end: the stream goes on.
  bool Ok() const { return !err.has_value() && !eof; }
};

class FdStream {
 public:
  // Takes ownership of fd and makes it non-blocking. `name` appears in error
  // texts ("read |0: ...").
  // A socket is written with MSG_NOSIGNAL: a closed peer gives an error, not SIGPIPE.
  FdStream(UniqueFd fd, std::string name, bool socket = false);
  // A socket read and written both ways, its errors named by direction ("read |0",
  // "write |1"); each half closes on its own.
  struct TwoWay {
    std::string read_name;
    std::string write_name;
  };
  FdStream(UniqueFd socket, TwoWay names);
  ~FdStream();
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  IoResult Read(std::span<char> buffer);
  // Writes all bytes unless an error ends it first.
  IoResult Write(std::span<const char> bytes);
  // Ends waiting operations; the descriptor is closed once none runs.
  void Close();
  // One direction of a socket: shut down for the peer too (it reads the end, or
  // its writes fail), and ends the operations of that direction that wait. The
  // descriptor is closed once both are. On any other descriptor: Close.
  void CloseRead();
  void CloseWrite();

  // A read or write still waiting when `deadline` passes fails with an error of
  // kind kTimeout ("read |0: i/o timeout"); none waits without end. Any thread.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  enum class Ready { kYes, kClosed, kTimedOut };
  enum Half { kRead = 1, kWrite = 2 };

  void CloseHalves(int halves);
  // Wakes the threads that wait on this stream now. mu_ held.
  void WakeWaiters();

  bool Enter(Half half);
  void Leave();
  // Whether this side closed `half` (a socket's shutdown ends a read or write in flight).
  bool Closed(Half half);
  // Waits until fd_ is ready for `events`, `half` is closed or the deadline passes.
  Ready Await(short events, Half half);

  UniqueFd fd_;
  std::string read_name_;
  std::string write_name_;
  bool socket_;
  std::mutex mu_;
  int users_ = 0;
  int closed_ = 0;  // the closed halves
  // The wake-up descriptors of the threads waiting now: a stream holds no descriptor
  // of its own for them, so a kept connection costs only its socket.
  std::vector<int> waiters_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // guarded by mu_
};

}  // namespace ravlin::sys
