#include "base/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace ravlin::base {
namespace {

TEST(Utf8, ValidityAndReplacement) {
  EXPECT_TRUE(IsValidUtf8("🤷"));
  EXPECT_FALSE(IsValidUtf8("a\xc3"));
  EXPECT_EQ(ToValidUtf8("a\xc3z\xff"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(DecodeUtf8("a\xffé"), (std::u32string{U'a', 0xFFFD, U'é'}));
  EXPECT_EQ(EncodeUtf8(U"a🤷"), "a🤷");
}

// Cut there, the two parts repair as the whole does, whatever the bytes.
TEST(Utf8, CharacterBoundarySplitsNoCharacter) {
  std::mt19937 random(3);
  const unsigned char bytes[] = {'a', 0x80, 0x9F, 0xBF, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0xED, 0xFF};
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += static_cast<char>(bytes[random() % sizeof bytes]);
    for (std::size_t at = 0; at <= text.size(); ++at) {
      std::size_t cut = CharacterBoundary(text, at);
      ASSERT_GE(cut, at);
      ASSERT_LE(cut, std::min(text.size(), at + 3));
      EXPECT_EQ(ToValidUtf8(text.substr(0, cut)) + ToValidUtf8(text.substr(cut)), ToValidUtf8(text))
          << testing::PrintToString(text) << " at " << at;
    }
  }
  EXPECT_EQ(CharacterBoundary("a\xC3\xA9" "b", 2), 3u);
  EXPECT_EQ(CharacterBoundary("\x80\x80\x80\x80\x80", 1), 3u);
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

// The bidirectional controls would show what follows them reversed ("gnp.exe" for
// "exe.png"): replaced like the other controls. Their neighbours are ordinary text.
TEST(DisplayText, BidirectionalControlsBecomeReplacement) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"a\u202Eb", "a\uFFFDb"},                                        // right-to-left override
      {"\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD"},        // embeddings, pop
      {"\u2066x\u2067y\u2068z\u2069", "\uFFFDx\uFFFDy\uFFFDz\uFFFD"},  // isolates
      {"\u200Eleft\u200Fright", "\uFFFDleft\uFFFDright"},              // the marks
      {"\u061Carabic", "\uFFFDarabic"},                                // the Arabic letter mark
      {"web\u202Egnp.exe", "web\uFFFDgnp.exe"},
      // not controls: joiners, spaces and letters around them
      {"\u200C\u200D\u2029\u202F\u2065\u2070\u061B\u061D",
       "\u200C\u200D\u2029\u202F\u2065\u2070\u061B\u061D"},
      {"\u05D0\u05D1 ok", "\u05D0\u05D1 ok"},  // right-to-left letters themselves stay
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayText(c.text), c.shown) << c.text;
  for (char32_t cp : {0x61c, 0x200e, 0x200f, 0x202a, 0x202e, 0x2066, 0x2069}) {
    EXPECT_TRUE(IsControl(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {0x61b, 0x200d, 0x2029, 0x202f, 0x2065, 0x206a, 0xa0}) {
    EXPECT_FALSE(IsControl(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace ravlin::base
