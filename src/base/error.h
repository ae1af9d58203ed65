// Errors as values: a text, and a kind where a caller must recognise the case.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ravlin::base {

enum class ErrorKind {
  kGeneric,
  kNotExist,          // a path that does not exist (ENOENT)
  kCatalogueOffline,  // the catalogue's web endpoint could not be reached
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kGeneric;
  int sys_errno = 0;  // the errno behind a system call failure, else 0

  const std::string& Text() const { return message; }
  bool Is(ErrorKind k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message,
                                   ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected(Error{std::move(message), kind, 0});
}

inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// "phrase: cause", the one way context is added to an error. The kind stays.
Error Wrap(std::string_view phrase, const Error& cause);

// A failed system call in the words a Go program prints: "open /x: no such file or directory".
Error ErrnoError(std::string_view op, std::string_view path, int errnum);

// The system's text for errnum, lower-cased at its first letter as Go prints it.
std::string ErrnoText(int errnum);

}  // namespace ravlin::base
