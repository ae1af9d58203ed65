// The catalogue document: decoding any bytes, and a decoded catalogue written and
// read back as a fixed point. The second decode equals the first, its encoding the
// first encoding, and the encoder's pieces and size agree with its whole text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/recipe.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace catalogue = ravlin::catalogue;
  if (size == 0) return 0;
  const auto trailing =
      data[0] % 2 == 0 ? catalogue::Trailing::kRefuse : catalogue::Trailing::kIgnore;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  catalogue::RecipeCatalogue first;
  if (!catalogue::DecodeCatalogue(text, first, trailing)) {
    Check(first.empty());  // a failed read leaves the destination alone
    return 0;
  }
  const std::string encoded = catalogue::EncodeCatalogue(first);
  Check(catalogue::EncodedSize(first) == encoded.size());
  std::string pieces;
  catalogue::EncodeCatalogue(first, [&](std::string_view piece) { pieces.append(piece); });
  Check(pieces == encoded);

  catalogue::RecipeCatalogue second;
  auto again = catalogue::DecodeCatalogue(encoded, second);
  Check(again.has_value());
  Check(second == first);
  Check(catalogue::EncodeCatalogue(second) == encoded);
  return 0;
}
