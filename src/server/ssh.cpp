/*
 * Fatal searches an error's text for ssh's known phrases, and the first table row that matches
 * sets the message, kind and detail of the error it returns.
 */
#include "server/ssh.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "server/error_details.h"

namespace ravlin::server {

namespace {

using base::ErrorKind;

struct Phrase {
  std::string_view phrase;
  std::string_view message;  // "" keeps the error's own text
  ErrorKind kind;
  // Null for a failure that its kind alone describes.
  const base::ErrorDetail* detail;
};

// Tried in this order: the first phrase found decides.
constexpr std::array<Phrase, 6> kPhrases = {{
    {"Host key verification failed.", "SSH host key verification failed for {}",
     ErrorKind::kUnauthenticated, &kHostKey},
    {"Could not resolve hostname", "could not resolve hostname for {}", ErrorKind::kNotFound,
     &kNoSuchServer},
    {"Connection timed out", "connection timed out for {}", ErrorKind::kTimeout, nullptr},
    {"Permission denied", "ssh auth: permission denied for {}", ErrorKind::kUnauthenticated,
     nullptr},
    {"Network is unreachable", "unable to connect to {}, network is unreachable?",
     ErrorKind::kOther, nullptr},
    {"Connection refused", "", ErrorKind::kUnavailable, &kRefused},
}};

}  // namespace

base::Error Fatal(const std::string& hostname, const base::Error& err) {
  for (const auto& p : kPhrases) {
    // Case and punctuation count: "permission denied" does not match.
    if (err.Text().find(p.phrase) == std::string::npos) continue;
    // A row without a message keeps this copy's text and errno; any other row replaces the whole
    // error.
    base::Error out = err;
    // fmt::runtime is needed because the format comes from the table, not from a literal fmt can
    // check while compiling.
    if (!p.message.empty()) out = base::Error{fmt::format(fmt::runtime(p.message), hostname)};
    out.kind = p.kind;
    out.detail = p.detail;
    return out;
  }
  return err;
}

}  // namespace ravlin::server
