#include "base/utf8.h"

#include <gtest/gtest.h>

namespace ravlin::base {
namespace {

TEST(Utf8, ValidityAndReplacement) {
  EXPECT_TRUE(IsValidUtf8("🤷"));
  EXPECT_FALSE(IsValidUtf8("a\xc3"));
  EXPECT_EQ(ToValidUtf8("a\xc3z\xff"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(DecodeUtf8("a\xffé"), (std::u32string{U'a', 0xFFFD, U'é'}));
  EXPECT_EQ(EncodeUtf8(U"a🤷"), "a🤷");
}

TEST(TrimWhiteSpace, UnicodeProperty) {
  EXPECT_EQ(TrimWhiteSpace("\u2028\u00a0 a b\t\u3000\u0085"), "a b");
  EXPECT_EQ(TrimWhiteSpace("\u200ba\u200b"), "\u200ba\u200b");  // zero width space is not
  EXPECT_EQ(TrimWhiteSpace("\xc2 a \xc2"), "\xc2 a \xc2");
  EXPECT_EQ(TrimWhiteSpace(" \t\n"), "");
}

TEST(LowerCase, SimpleMappingPerCharacter) {
  EXPECT_EQ(LowerCase("ÀÉΣ\xff"), "àéσ\uFFFD");
  EXPECT_EQ(LowerCase("WEB.Example"), "web.example");
  EXPECT_EQ(AsciiLowerCase("ÀB"), "Àb");
  EXPECT_TRUE(EqualFoldAscii("Swarm", "sWARM"));
  EXPECT_FALSE(EqualFoldAscii("Swarm", "Swarms"));
}

TEST(DisplayText, ControlsAndInvalidBytesBecomeReplacement) {
  EXPECT_EQ(DisplayText("a\x1b[2Jb\a\xc2\x9b\xff ok ✅"), "a\uFFFD[2Jb\uFFFD\uFFFD\uFFFD ok ✅");
}

}  // namespace
}  // namespace ravlin::base
