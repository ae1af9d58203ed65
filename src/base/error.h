// Errors as values: a text, what kind of failure it is, and the errno behind a
// failed system call.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ravlin::base {

// What kind of failure an error is, set where it is made, so that callers
// branch on the kind (and detail) and never on the text.
enum class ErrorKind {
  kOther,
  kTimeout,            // a peer that did not answer within its deadline
  kUnavailable,        // a peer that cannot be reached, or that cannot serve now
  kUnauthenticated,    // who we are was refused, or who the peer is cannot be trusted
  kNotFound,           // no such thing
  kInvalid,            // input that breaks its rules
  kResourceExhausted,  // past a limit
  kInternal,           // a fault of our own
  kCancelled,          // stopped on request
};

// What the module that made an error names of it beside its kind: a tag that
// module defines once (inline constexpr); an error carries its address.
struct ErrorDetail {
  std::string_view name;
};

struct [[nodiscard]] Error {
  std::string message;
  int sys_errno = 0;  // the errno behind a system call failure, else 0
  ErrorKind kind = ErrorKind::kOther;
  const ErrorDetail* detail = nullptr;

  const std::string& Text() const { return message; }
  bool NotFound() const { return sys_errno == ENOENT; }
  bool Is(const ErrorDetail& d) const { return detail == &d; }
};

// A value or the error why there is none. A result dropped unread does not
// compile; base::Ignore drops one on purpose, with a comment why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  // What std::expected's own operations (and_then, transform, ...) return.
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT
};
using Status = Result<void>;

// Drops a result on purpose: at each use, a comment says why its error may go.
template <class T>
void Ignore(const Result<T>& /*result*/) {}

// The one way an error travels up: `if (!r) return base::Fail(r.error());`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message), 0});
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{std::move(message), 0, kind});
}
inline std::unexpected<Error> Fail(ErrorKind kind, const ErrorDetail& detail, std::string message) {
  return std::unexpected(Error{std::move(message), 0, kind, &detail});
}

// "phrase: cause", the one way context is added to an error; the kind and errno stay.
Error Wrap(std::string_view phrase, const Error& cause);

// A failed system call in the words a Go program prints: "open /x: no such file or directory".
Error ErrnoError(std::string_view op, std::string_view path, int errnum);
// The system's text for errnum alone, as an error.
Error ErrnoOnly(int errnum);

// The system's text for errnum, lower-cased at its first letter as Go prints it.
std::string ErrnoText(int errnum);

}  // namespace ravlin::base
