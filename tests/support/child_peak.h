// Peak memory of a piece of work, measured in a child process so that nothing
// else the test binary holds or frees counts: the child's peak resident size
// (VmHWM) less its resident size when it started.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ravlin::testsupport {

struct ChildPeak {
  bool ran = false;       // the child reported back
  std::size_t bytes = 0;  // how far its resident size rose at most
  double ms = 0;          // how long the work took
  std::string said;       // what the work returned
};

// Under a sanitizer the resident size grows with its shadow memory: a peak says
// nothing of the code's own there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPeaksMeasurable = false;
#else
inline constexpr bool kPeaksMeasurable = true;
#endif

// Forks, runs work in the child (which may start threads of its own), and waits.
ChildPeak PeakInChild(const std::function<std::string()>& work);

}  // namespace ravlin::testsupport
