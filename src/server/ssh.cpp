#include "server/ssh.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace ravlin::server {

namespace {

struct Phrase {
  std::string_view phrase;
  std::string_view message;
};

// Tried in this order: the first phrase found decides.
constexpr std::array<Phrase, 5> kPhrases = {{
    {"Host key verification failed.", "SSH host key verification failed for {}"},
    {"Could not resolve hostname", "could not resolve hostname for {}"},
    {"Connection timed out", "connection timed out for {}"},
    {"Permission denied", "ssh auth: permission denied for {}"},
    {"Network is unreachable", "unable to connect to {}, network is unreachable?"},
}};

}  // namespace

base::Error Fatal(const std::string& hostname, const base::Error& err) {
  for (const auto& p : kPhrases) {
    if (err.Text().find(p.phrase) != std::string::npos) {
      return base::Error{fmt::format(fmt::runtime(p.message), hostname)};
    }
  }
  return err;
}

}  // namespace ravlin::server
