// Readable test failures for deployed stacks.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "base/format.h"
#include "server/app_statuses.h"

namespace ravlin::server {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints. With one running and the desired count unset it shows 1/?, while a global
// service shows the word in place of both counts.
inline void PrintTo(const ServiceSummary& s, std::ostream* os) {
  auto count = [](const std::optional<std::uint64_t>& n) {
    return n ? std::to_string(*n) : std::string("?");
  };
  *os << "{" << s.name << " " << s.image << " "
      << (s.global ? std::string("global") : count(s.running) + "/" + count(s.desired)) << "}";
}

inline void PrintTo(const DeployedStack& s, std::ostream* os) {
  *os << "{deployed=" << s.deployed << " version=" << base::QuoteText(s.version);
  // Left out when unset, so an absent value and an empty quoted one look different.
  if (s.chaos) *os << " chaos=" << base::QuoteText(*s.chaos);
  if (s.chaos_version) *os << " chaos_version=" << base::QuoteText(*s.chaos_version);
  *os << " auto_update=" << base::QuoteText(s.auto_update) << " services=[";
  for (const auto& service : s.services) PrintTo(service, os);
  *os << "]}";
}

}  // namespace ravlin::server
