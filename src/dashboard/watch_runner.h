// Rounds of the live view run on the calling thread, without the event loop: for
// a caller that times them (the benchmark). The servers are asked by the same
// commands a round of the loop starts, each on a thread of its own, and every
// answer goes through Update, one at a time, as the loop hands it over.
#pragma once

#include <chrono>
#include <functional>

#include "dashboard/dashboard.h"

namespace ravlin::dashboard {

// Starts a round now (turning the watch on first, as "w" does, when it is off)
// and applies the answers until `done` holds for the model, or, without `done`,
// until the round has ended. False when `limit` passes first. The interval's
// timer is left to the caller: rounds start only here. The commands still
// running on return (a catalogue read, a silent server) are stopped and joined.
bool RunRound(Model& m, std::chrono::milliseconds limit,
              const std::function<bool(const Model&)>& done = {});

}  // namespace ravlin::dashboard
