#include "sys/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace ravlin::sys {

std::size_t DefaultWorkers() {
  // The cores this process may run on (a container or taskset may allow fewer
  // than the machine has): threads past them only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                : std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 8);
}

namespace {

// ThreadSanitizer models one descriptor table per process: a number opened in
// one helper's table and closed in another's reads to it as a race.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVLIN_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(RAVLIN_THREAD_SANITIZER)
constexpr bool kOwnTables = false;
#else
constexpr bool kOwnTables = true;
#endif

void RunParallel(std::size_t count, const WorkerTask& task, std::size_t workers,
                 bool own_tables) {
  std::atomic<std::size_t> next{0};
  auto work = [&](std::size_t worker) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      task(i, worker);
    }
  };
  std::vector<std::jthread> helpers;
  const std::size_t extra = std::min(workers, count) > 1 ? std::min(workers, count) - 1 : 0;
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back([&, t] {
        // Failing, the helper shares the process's table, as any thread does:
        // that only costs time.
        if (own_tables && kOwnTables) (void)::unshare(CLONE_FILES);
        work(t + 1);
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running finish the work
    }
  }
  work(0);
}

}  // namespace

void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& task,
                     std::size_t workers) {
  RunParallel(count, [&](std::size_t i, std::size_t) { task(i); }, workers, false);
}

void ForEachParallelOpening(std::size_t count, const std::function<void(std::size_t)>& task,
                            std::size_t workers) {
  RunParallel(count, [&](std::size_t i, std::size_t) { task(i); }, workers, true);
}

void ForEachParallelOpening(std::size_t count, const WorkerTask& task, std::size_t workers) {
  RunParallel(count, task, workers, true);
}

}  // namespace ravlin::sys
