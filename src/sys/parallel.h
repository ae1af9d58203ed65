// A few threads for work that splits into independent pieces (reading the
// server folders at start-up).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>

namespace ravlin::sys {

// The threads such work uses: one per core this process may run on, at most 8.
std::size_t DefaultWorkers();

// Runs task(i) for every i in [0, count), on up to `workers` threads (the
// caller's among them), and returns once all have run. Tasks must not throw.
void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& task,
                     std::size_t workers = DefaultWorkers());

// The same for tasks that open and close many files: each helper thread has a
// descriptor table of its own, since the process's one table takes a lock on
// every open and close, which many threads contend for. A task closes what it
// opens before it returns: a helper's table ends with it.
void ForEachParallelOpening(std::size_t count, const std::function<void(std::size_t)>& task,
                            std::size_t workers = DefaultWorkers());
// The same with the number of the thread that runs each task, below `workers`,
// for what a thread keeps from task to task (buffers, an arena).
using WorkerTask = std::function<void(std::size_t task, std::size_t worker)>;
void ForEachParallelOpening(std::size_t count, const WorkerTask& task,
                            std::size_t workers = DefaultWorkers());

// Sorts [first, last) by `less` on up to `workers` threads: pieces sorted side
// by side, then merged pairwise. Not stable, as std::sort is not.
template <class It, class Less>
void SortParallel(It first, It last, Less less, std::size_t workers = DefaultWorkers()) {
  constexpr std::size_t kMinPiece = 4096;  // below this a thread costs more than it gives
  const auto n = static_cast<std::size_t>(std::distance(first, last));
  std::size_t pieces = 1;
  while (pieces * 2 <= workers && n / (pieces * 2) >= kMinPiece) pieces *= 2;
  auto at = [&](std::size_t k) { return first + static_cast<std::ptrdiff_t>(n * k / pieces); };
  ForEachParallel(
      pieces, [&](std::size_t k) { std::sort(at(k), at(k + 1), less); }, workers);
  for (std::size_t width = 1; width < pieces; width *= 2) {
    ForEachParallel(
        pieces / (2 * width),
        [&](std::size_t m) {
          const std::size_t k = m * 2 * width;
          std::inplace_merge(at(k), at(k + width), at(k + 2 * width), less);
        },
        workers);
  }
}

}  // namespace ravlin::sys
