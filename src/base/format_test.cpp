/*
 * Checks the text helpers against literal expected strings, mostly through tables of input and
 * result.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace ravlin::base {
namespace {

// The input with byte ff is split into two literals because a hex escape would otherwise take the
// following "a" as another digit. The last three cases are valid but unprintable characters,
// covering the four-digit and eight-digit escapes.
TEST(QuoteText, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"/", R"("/")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff"
       "a",
       R"("\xffa")"},
      {"héllo ✅ 🤷", "\"héllo ✅ 🤷\""},
      {"\u00a0", R"("\u00a0")"},
      {"\u200b", R"("\u200b")"},
      {"\U000e0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.in), c.want) << c.in;
}

TEST(ListText, BracketsAndBlanks) {
  EXPECT_EQ(ListText({}), "[]");
  // An empty last item still gets its separator, hence the blank before the bracket.
  EXPECT_EQ(ListText({"a", "b c", ""}), "[a b c ]");
}

TEST(ByteSize, WholeMebibytesOrBytes) {
  EXPECT_EQ(ByteSize(64u << 20), "64 MiB");
  EXPECT_EQ(ByteSize(1u << 20), "1 MiB");
  // One byte over a whole mebibyte falls back to the exact count; nothing is rounded.
  EXPECT_EQ(ByteSize((1u << 20) + 1), "1048577 bytes");
  EXPECT_EQ(ByteSize(1000), "1000 bytes");
  EXPECT_EQ(ByteSize(0), "0 bytes");
}

TEST(DurationText, AsGoPrintsIt) {
  using namespace std::chrono_literals;
  std::pair<std::chrono::milliseconds, std::string> cases[] = {
      {0s, "0s"},       {3s, "3s"},       {90s, "1m30s"}, {7200s, "2h0m0s"},
      {300ms, "300ms"}, {1500ms, "1.5s"}, {60s, "1m0s"},  {-2s, "-2s"},
  };
  // The count in milliseconds names the failing case.
  for (const auto& [d, want] : cases) EXPECT_EQ(DurationText(d), want) << d.count();
}

}  // namespace
}  // namespace ravlin::base
