// A two-way byte-stream connection, the shape the Engine's HTTP client speaks over.
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "base/error.h"
#include "sys/fd_stream.h"

namespace ravlin::server {

class Conn {
 public:
  virtual ~Conn() = default;
  virtual sys::IoResult Read(std::span<char> buffer) = 0;
  virtual sys::IoResult Write(std::span<const char> bytes) = 0;
  // Safe to call from another thread while a Read or Write waits: it ends them.
  virtual base::Status Close() = 0;
  // A Read or Write that waits past `deadline` fails with an error of kind kTimeout.
  virtual void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
  // Ends a waiting Read or Write at once, from any thread, without waiting for
  // anything itself; Close still releases what the connection holds.
  virtual void Interrupt() {
    base::Ignore(Close());  // the owner's own Close reports what went wrong
  }
};

}  // namespace ravlin::server
