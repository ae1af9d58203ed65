#include "base/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlin::base {
namespace {

// Texts never move: views taken early still read right after many more texts,
// a text larger than a block, and a move into another arena.
TEST(TextArena, ViewsStayValidThroughGrowthAndAbsorb) {
  TextArena arena(64);
  std::vector<std::pair<std::string_view, std::string>> put;
  for (int i = 0; i < 200; ++i) {
    const std::string text = std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
    put.emplace_back(arena.Put(text), text);
  }
  const std::string big(1000, 'b');
  put.emplace_back(arena.Put(big), big);
  put.emplace_back(arena.Put(""), "");
  TextArena other;
  const size_t held = arena.Capacity();
  other.Absorb(std::move(arena));
  EXPECT_EQ(other.Capacity(), held);
  EXPECT_EQ(arena.Capacity(), 0u);  // NOLINT(bugprone-use-after-move): it is left empty
  for (const auto& [view, text] : put) EXPECT_EQ(view, text);
  // A large text takes a block of its own: the small ones still share theirs.
  EXPECT_LT(held, 200 * 45 + 1000 + 64 * 8u);
}

}  // namespace
}  // namespace ravlin::base
