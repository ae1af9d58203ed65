// Writing a whole buffer to a descriptor: the one loop over short writes.
#pragma once

#include <string_view>

namespace ravlin::base {

// Writes all of text to fd, retrying after signals and short writes. False
// when a write fails, with errno saying why (EIO when the descriptor takes nothing).
bool WriteAll(int fd, std::string_view text);

}  // namespace ravlin::base
