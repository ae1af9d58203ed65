/*
 * Workers draw indices from one shared atomic counter until it reaches count, so a slow task does
 * not hold up the rest. The calling thread draws too.
 */
#include "sys/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace ravlin::sys {

std::size_t DefaultWorkers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& task,
                     std::size_t workers) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) task(i);
  };
  // Declared after next and work, so it is destroyed first and joins its threads while both still
  // exist.
  std::vector<std::jthread> helpers;
  const std::size_t extra = std::min(workers, count) > 1 ? std::min(workers, count) - 1 : 0;
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running finish the work
    }
  }
  work();
}

}  // namespace ravlin::sys
