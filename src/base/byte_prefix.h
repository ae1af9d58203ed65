// A text's first bytes as a number that orders as they do: comparing two such
// numbers is cheaper than comparing the texts, and most texts differ there.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ravlin::base {

// The first 8 bytes from `at` (zeros past the text's end), the first the most
// significant, whatever the machine's byte order.
inline std::uint64_t BytePrefix(std::string_view text, std::size_t at = 0) {
  std::uint64_t prefix = 0;
  if (at < text.size())
    std::memcpy(&prefix, text.data() + at, std::min(text.size() - at, sizeof prefix));
  if constexpr (std::endian::native == std::endian::little) prefix = std::byteswap(prefix);
  return prefix;
}

}  // namespace ravlin::base
