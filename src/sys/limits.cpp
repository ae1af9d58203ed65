#include "sys/limits.h"

#include <sys/resource.h>

namespace ravlin::sys {

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);  // a refusal leaves the soft limit, which still works
}

std::size_t OpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  return lim.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1)
                                       : static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace ravlin::sys
