// What decoded records take in memory, as decoding charges them, and the bound
// that keeps a catalogue's records within a small multiple of its document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "catalogue/recipe.h"

namespace ravlin::catalogue {

// A heap block as glibc's malloc hands it out: the request and its header,
// rounded up to 16 bytes, at least 32.
constexpr std::size_t Block(std::size_t bytes) {
  return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}
// A map's node: its links (32 bytes) and its value.
template <class Value>
constexpr std::size_t NodeCharge() {
  return Block(32 + sizeof(Value));
}
inline constexpr std::size_t kRecipeCharge = NodeCharge<RecipeCatalogue::value_type>();
inline constexpr std::size_t kVersionCharge = NodeCharge<VersionServices::value_type>();
inline constexpr std::size_t kServiceCharge =
    NodeCharge<VersionServices::mapped_type::value_type>();
// An entry of a versions list, twice over: a vector grows by doubling.
inline constexpr std::size_t kVersionMapCharge = 2 * sizeof(VersionServices);
// A text's own block, once it is too long to live inside its string.
constexpr std::size_t TextCharge(std::size_t size) { return size <= 15 ? 0 : Block(size + 1); }

// What the records of a document of this size may take: twice the document
// and 16 MiB, so that a small catalogue is never refused for its records.
inline constexpr std::size_t kRecordSlack = 16u << 20;
constexpr std::size_t RecordBudget(std::size_t document_bytes) {
  return 2 * document_bytes + kRecordSlack;
}
std::string RecordsTooLarge(std::size_t budget);

// The charge of a catalogue's records, as decoding its cache file charges them.
std::size_t RecordCharge(const RecipeCatalogue& catalogue);

}  // namespace ravlin::catalogue
