/*
 * Take moves names from waiting to asking while places are free; Answered removes them.
 */
#include "server/round_plan.h"

#include <utility>

namespace ravlin::server {

std::vector<std::string> RoundPlan::Take() {
  std::vector<std::string> ask;
  while (!waiting.empty() && asking.size() < in_flight) {
    ask.push_back(std::move(waiting.front()));
    waiting.pop_front();
    // Copied from ask, as the name has already left waiting.
    asking.insert(ask.back());
  }
  return ask;
}

bool RoundPlan::Answered(const std::string& server) { return asking.erase(server) > 0; }

}  // namespace ravlin::server
