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
// branch on the kind and never on the text.
enum class ErrorKind {
  kOther,
  kTimeout,           // a peer that did not answer within its deadline
  kRefused,           // connection refused
  kAuth,              // authentication refused
  kHostKey,           // a host key unknown or changed
  kSwarmInactive,     // the Engine answers, but its swarm is not active
  kNoSuchServer,      // no context (or host) of that name
  kEngine,            // the Engine answered with an error
  kCatalogueOffline,  // the catalogue could not be reached
};

struct [[nodiscard]] Error {
  std::string message;
  int sys_errno = 0;  // the errno behind a system call failure, else 0
  ErrorKind kind = ErrorKind::kOther;

  const std::string& Text() const { return message; }
  bool NotFound() const { return sys_errno == ENOENT; }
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

// "phrase: cause", the one way context is added to an error; the kind and errno stay.
Error Wrap(std::string_view phrase, const Error& cause);

// A failed system call in the words a Go program prints: "open /x: no such file or directory".
Error ErrnoError(std::string_view op, std::string_view path, int errnum);
// The system's text for errnum alone, as an error.
Error ErrnoOnly(int errnum);

// The system's text for errnum, lower-cased at its first letter as Go prints it.
std::string ErrnoText(int errnum);

}  // namespace ravlin::base
