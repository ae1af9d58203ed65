// Reads and writes on one file descriptor that another thread may close at any
// time: a close ends the waiting operations instead of racing them.
#pragma once

#include <mutex>
#include <span>
#include <string>

#include "server/netconn.h"

namespace ravlin::netconn {

class FdStream {
 public:
  // Takes ownership of fd and makes it non-blocking. `name` appears in error
  // texts ("read |0: ...").
  // A socket is written with MSG_NOSIGNAL: a closed peer gives an error, not SIGPIPE.
  FdStream(int fd, std::string name, bool socket = false);
  ~FdStream();
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  IoResult Read(std::span<char> buffer);
  // Writes all bytes unless an error ends it first.
  IoResult Write(std::span<const char> bytes);
  // Ends waiting operations; the descriptor is closed once none runs.
  void Close();

 private:
  bool Enter();
  void Leave();
  // Waits until fd_ is ready for `events`; false once the stream is closed.
  bool Await(short events);

  int fd_;
  int wake_;
  std::string name_;
  bool socket_;
  std::mutex mu_;
  int users_ = 0;
  bool closed_ = false;
};

}  // namespace ravlin::netconn
