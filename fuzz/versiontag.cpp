// Version tags: parsing any text, and the order between the tags of two halves of the
// input: never both greater than the other, and never greater than itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "versiontag/versiontag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cut = text.find('\n');
  std::string_view first = text.substr(0, cut);
  std::string_view second = cut == std::string_view::npos ? first : text.substr(cut + 1);
  auto a = ravlin::versiontag::Parse(first);
  auto b = ravlin::versiontag::Parse(second);
  if (a && a->IsGreaterThan(*a)) std::abort();
  if (a && b && a->IsGreaterThan(*b) && b->IsGreaterThan(*a)) std::abort();
  return 0;
}
