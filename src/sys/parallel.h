// A few threads for work that splits into independent pieces (reading the
// server folders at start-up).
#pragma once

#include <cstddef>
#include <functional>

namespace ravlin::sys {

// The threads such work uses: the hardware's, at most 8.
std::size_t DefaultWorkers();

// Runs task(i) for every i in [0, count), on up to `workers` threads (the
// caller's among them), and returns once all have run. Tasks must not throw.
void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& task,
                     std::size_t workers = DefaultWorkers());

}  // namespace ravlin::sys
