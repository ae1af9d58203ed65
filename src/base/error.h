// Errors as values: a text, and the errno behind a failed system call.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace ravlin::base {

struct Error {
  std::string message;
  int sys_errno = 0;  // the errno behind a system call failure, else 0

  const std::string& Text() const { return message; }
  bool NotFound() const { return sys_errno == ENOENT; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The one way an error travels up: `if (!r) return base::Fail(r.error());`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message), 0});
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// "phrase: cause", the one way context is added to an error.
Error Wrap(std::string_view phrase, const Error& cause);

// A failed system call in the words a Go program prints: "open /x: no such file or directory".
Error ErrnoError(std::string_view op, std::string_view path, int errnum);
// The system's text for errnum alone, as an error.
Error ErrnoOnly(int errnum);

// The system's text for errnum, lower-cased at its first letter as Go prints it.
std::string ErrnoText(int errnum);

}  // namespace ravlin::base
