/*
 * Builds error values and their texts; both errno constructors take their wording from ErrnoText.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace ravlin::base {

Error Wrap(std::string_view phrase, const Error& cause) {
  // Copying the whole cause first is what carries its kind and sys_errno along, so NotFound()
  // answers the same after wrapping.
  Error e = cause;
  e.message.assign(phrase).append(": ").append(cause.message);
  return e;
}

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  // An upper-case second character suggests an acronym, which stays as it is: "No such file"
  // becomes "no such file", "RPC ..." is unchanged.
  if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error ErrnoError(std::string_view op, std::string_view path, int errnum) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": " + ErrnoText(errnum);
  return Error{std::move(msg), errnum};
}

Error ErrnoOnly(int errnum) { return Error{ErrnoText(errnum), errnum}; }

}  // namespace ravlin::base
