/*
 * Hands out room by advancing a pointer through heap blocks that are never resized. Growing the
 * block list moves only the owning pointers, so texts keep their addresses.
 */
#include "base/text_arena.h"

#include <algorithm>
#include <cstring>

namespace ravlin::base {

char* TextArena::Room(std::size_t bytes) {
  if (bytes == 0) return free_;
  if (bytes > left_) {
    // With 64 KiB blocks the line is 16384 bytes; a smaller request that does not fit abandons
    // less than a quarter block.
    if (bytes > block_bytes_ / 4) {
      // A large text alone in its block: the current block keeps its free end.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
      capacity_ += bytes;
      return blocks_.back().get();
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_bytes_));
    capacity_ += block_bytes_;
    free_ = blocks_.back().get();
    left_ = block_bytes_;
  }
  char* at = free_;
  free_ += bytes;
  left_ -= bytes;
  return at;
}

std::string_view TextArena::Put(std::string_view text) {
  char* at = Room(text.size());
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

void TextArena::Absorb(TextArena&& other) {
  blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  capacity_ += other.capacity_;
  // The emptied arena must forget its free end, or its next Room would write into a block owned
  // here.
  other.blocks_.clear();
  other.free_ = nullptr;
  other.left_ = other.capacity_ = 0;
}

}  // namespace ravlin::base
