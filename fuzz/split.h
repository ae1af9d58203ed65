// Cutting a fuzz input into pieces at points its own first bytes choose, for the
// decoders that read as bytes arrive: what they make must not depend on the cuts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "json/walk.h"

namespace ravlin::fuzz {

inline constexpr std::size_t kCutBytes = 3;

// The pieces of text: sizes 1 to 64 taken in turn from the cut bytes, so that
// one input is tried at many cuts as the fuzzer changes those bytes alone.
inline std::vector<std::string_view> Pieces(std::string_view cuts, std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
    const auto b = cuts.empty() ? 0u : static_cast<unsigned char>(cuts[i % cuts.size()]);
    const std::size_t n = 1 + b % 64;
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

// A json::Source that gives the pieces one by one, never an empty one before the end.
class PieceSource final : public json::Source {
 public:
  explicit PieceSource(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  std::string_view Next() override { return next_ < pieces_.size() ? pieces_[next_++] : ""; }

 private:
  std::vector<std::string_view> pieces_;
  std::size_t next_ = 0;
};

inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace ravlin::fuzz
