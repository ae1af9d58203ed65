// A two-way byte-stream connection, the shape the Engine's HTTP client speaks over.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace ravlin::netconn {

// The count of one read or write and how it ended. `eof` marks a plain end of
// stream, whose error text is "EOF".
struct IoResult {
  std::size_t count = 0;
  std::optional<base::Error> err;
  bool eof = false;

  bool Ok() const { return !err.has_value(); }
};

inline IoResult EofResult(std::size_t count = 0) {
  return IoResult{count, base::Error{"EOF"}, true};
}

class Addr {
 public:
  virtual ~Addr() = default;
  virtual std::string Network() const = 0;
  virtual std::string String() const = 0;
};

using Time = std::chrono::system_clock::time_point;

class Conn {
 public:
  virtual ~Conn() = default;
  virtual IoResult Read(std::span<char> buffer) = 0;
  virtual IoResult Write(std::span<const char> bytes) = 0;
  // Safe to call from another thread while a Read or Write waits: it ends them.
  virtual base::Status Close() = 0;
  virtual const Addr& LocalAddr() const = 0;
  virtual const Addr& RemoteAddr() const = 0;
  virtual base::Status SetDeadline(Time t) = 0;
  virtual base::Status SetReadDeadline(Time t) = 0;
  virtual base::Status SetWriteDeadline(Time t) = 0;
};

}  // namespace ravlin::netconn
