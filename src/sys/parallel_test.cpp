#include "sys/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace ravlin::sys
