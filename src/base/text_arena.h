// Texts that many small records view, kept in a few large blocks: a text put
// here never moves, so views of it stay valid while the arena (or the arena it
// was moved into) lives. Not for sharing between threads while it grows.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ravlin::base {

class TextArena {
 public:
  // Blocks of at least this many bytes; a larger request has a block of its own.
  explicit TextArena(std::size_t block_bytes = std::size_t{64} * 1024)
      : block_bytes_(block_bytes) {}
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Room for `bytes` that stays where it is; filled by the caller.
  char* Room(std::size_t bytes);
  // A copy of `text` that stays where it is.
  std::string_view Put(std::string_view text);
  // Takes over the other arena's blocks: views of its texts stay valid.
  void Absorb(TextArena&& other);
  // Bytes held in blocks, used or not.
  std::size_t Capacity() const { return capacity_; }

 private:
  std::size_t block_bytes_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the newest normal block
  std::size_t left_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ravlin::base
