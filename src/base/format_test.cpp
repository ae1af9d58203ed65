#include "base/format.h"

#include <gtest/gtest.h>

namespace ravlin::base {
namespace {

TEST(GoQuote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"/", R"("/")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff" "a", R"("\xffa")"},
      {"héllo ✅ 🤷", "\"héllo ✅ 🤷\""},
      {"\u00a0", R"("\u00a0")"},
      {"\u200b", R"("\u200b")"},
      {"\U000e0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

TEST(GoList, BracketsAndBlanks) {
  EXPECT_EQ(GoList({}), "[]");
  EXPECT_EQ(GoList({"a", "b c", ""}), "[a b c ]");
}

TEST(Utf8, ValidityAndReplacement) {
  EXPECT_TRUE(IsValidUtf8("🤷"));
  EXPECT_FALSE(IsValidUtf8("a\xc3"));
  EXPECT_EQ(ToValidUtf8("a\xc3z\xff"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ravlin::base
