// One round over servers, the poll's and the watch's: which servers wait to be asked
// (in order), which are asked and have not answered, and how many are asked at once.
// Pure: it only counts places; who asks and when is the caller's.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace ravlin::server {

// No bound on the servers asked at once.
inline constexpr std::size_t kEveryServerAtOnce = std::numeric_limits<std::size_t>::max();

struct RoundPlan {
  std::deque<std::string> waiting;  // not asked yet, in order
  std::set<std::string> asking;     // asked, no answer yet
  std::size_t in_flight = kEveryServerAtOnce;

  // The servers to ask now, in order, filling the free places.
  std::vector<std::string> Take();
  // A server's answer: false when it was not being asked (nothing changes then);
  // else its place is free for the next Take.
  bool Answered(const std::string& server);
  // Every server asked and answered.
  bool Over() const { return waiting.empty() && asking.empty(); }
};

}  // namespace ravlin::server
