#include "sys/parallel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <vector>

namespace ravlin::sys {
namespace {

TEST(ForEachParallel, RunsEveryTaskOnce) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    std::vector<std::atomic<int>> runs(1000);
    ForEachParallel(
        runs.size(), [&](std::size_t i) { runs[i]++; }, workers);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  }
  bool ran = false;
  ForEachParallel(0, [&](std::size_t) { ran = true; });
  EXPECT_FALSE(ran);
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Helpers with tables of their own still see every descriptor opened before
// them, and what the tasks open and close leaves the process's table as it was.
TEST(ForEachParallelOpening, TasksSeeEarlierDescriptorsAndLeaveNone) {
  const int dir = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const size_t before = OpenDescriptors();
  std::vector<std::atomic<int>> runs(500);
  std::atomic<int> failed{0};
  ForEachParallelOpening(
      runs.size(),
      [&](std::size_t i) {
        runs[i]++;
        const int fd = ::openat(dir, "self", O_PATH | O_CLOEXEC);
        if (fd < 0) ++failed;
        if (fd >= 0) ::close(fd);
      },
      8);
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(OpenDescriptors(), before);
  ::close(dir);
}

// A task's worker number is below the count asked for, and two tasks never
// share one at the same time: what a worker keeps is its own.
TEST(ForEachParallelOpening, WorkersKeepTheirOwn) {
  constexpr std::size_t kWorkers = 4;
  std::vector<std::atomic<bool>> busy(kWorkers);
  std::vector<std::atomic<int>> runs(2000);
  std::atomic<int> shared{0}, outside{0};
  ForEachParallelOpening(
      runs.size(),
      [&](std::size_t i, std::size_t worker) {
        if (worker >= kWorkers) {
          ++outside;
          return;
        }
        if (busy[worker].exchange(true)) ++shared;
        runs[i]++;
        busy[worker] = false;
      },
      kWorkers);
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(outside.load(), 0);
  EXPECT_EQ(shared.load(), 0);
}

TEST(SortParallel, SameOrderAsOneThread) {
  // On 8 workers 5000 stays one piece (5000 / 2 is below 4096), 40000 makes eight of 5000, and
  // 100003 splits unevenly.
  for (std::size_t n : {0u, 1u, 100u, 5000u, 40000u, 100003u}) {
    std::vector<unsigned> v(n);
    unsigned x = 12345;
    // Equal unsigned values look alike, so an unstable sort still has one right result.
    for (auto& e : v) e = (x = x * 1103515245u + 12345u) % 1000;  // repeats on purpose
    std::vector<unsigned> want = v;
    std::sort(want.begin(), want.end());
    for (std::size_t workers : {1u, 2u, 3u, 8u}) {
      std::vector<unsigned> got = v;
      SortParallel(got.begin(), got.end(), std::less<>(), workers);
      EXPECT_EQ(got, want) << n << " on " << workers;
    }
  }
}

}  // namespace
}  // namespace ravlin::sys
