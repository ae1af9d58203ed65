// The process's own limits.
#pragma once

#include <cstddef>

namespace ravlin::sys {

// Raises the soft limit on open descriptors to the hard one: every kept server
// holds a few, and the usual soft 1024 is far below what the system allows.
void RaiseOpenFileLimit();

// The soft limit on open descriptors now.
std::size_t OpenFileLimit();

}  // namespace ravlin::sys
