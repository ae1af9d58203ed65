#include "tui/text_width.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <cstdlib>
#include <vector>

#include "base/utf8.h"
#include "tui/style.h"

namespace ravlin::tui {
namespace {

TEST(StringWidthTest, CountsCells) {
  struct Case {
    std::string_view text;
    int width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"🤷", 2},
      {"✅", 2},
      {"…", 1},
      {"中文", 4},
      {"e\xcc\x81", 1},                // e and a combining acute accent
      {"\x1b[38;5;205mab\x1b[0m", 2},  // escape sequences take no cells
      {"\x1b]0;title\x07x", 1},        // an OSC sequence
      {"a\xff"
       "b",
       3},  // an invalid byte takes one cell
      {"⣾ ", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(StringWidth(c.text), c.width) << c.text;
}

// Where utf8proc 2.8 and the C library (glibc 2.36) disagree, the terminals here (tmux
// among them) follow the C library: so do we.
TEST(StringWidthTest, CountsAsTheCLibraryDoes) {
  struct Case {
    std::string_view text;
    int width;
  } cases[] = {
      {"कि", 2},          // U+093F, a spacing vowel sign: 1 cell, not 0
      {"㉈", 2},          // U+3248, wide: 2 cells, not 1
      {"\u0600", 1},      // the Arabic number sign: 1 cell, not 0
      {"a\u1160b", 2},    // a Hangul filler: no cell, not 1
      {"\u0890x", 2},     // the Arabic pound mark above
      {"🤷✅…", 5},       // the markers and the ellipsis
      {"\u200B", 0},      // zero width space
      {"\U000E0041", 0},  // a tag character
      {"\U000F0000", 1},  // private use
      {"\U00050000", 1},  // unassigned: one cell, as tmux takes it
  };
  for (const auto& c : cases) EXPECT_EQ(StringWidth(c.text), c.width) << c.text;
}

// Every code point, against wcwidth under a UTF-8 locale (no width: one cell; controls none).
TEST(CharWidthTest, AgreesWithWcwidthEverywhere) {
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  locale_t before = ::uselocale(utf8);
  int disagree = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xd800 && cp < 0xe000) continue;
    int w = ::wcwidth(static_cast<wchar_t>(cp));
    int want = cp < 0x20 || (cp >= 0x7f && cp < 0xa0) ? 0 : w < 0 ? 1 : w;
    if (CharWidth(cp) != want && ++disagree <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": " << CharWidth(cp)
                    << " cells, wcwidth says " << w;
    }
  }
  ::uselocale(before);
  ::freelocale(utf8);
  EXPECT_EQ(disagree, 0);
}

// Measuring switches no locale that anything else could see: the process's stays "C".
TEST(CharWidthDeathTest, LeavesTheProcessLocaleAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the table not built yet
  EXPECT_EXIT(
      {
        const std::string global = ::setlocale(LC_ALL, nullptr);
        const locale_t thread = ::uselocale(static_cast<locale_t>(nullptr));
        const bool wide = CharWidth(0x3248) == 2;
        const bool same = global == ::setlocale(LC_ALL, nullptr) &&
                          thread == ::uselocale(static_cast<locale_t>(nullptr)) &&
                          ::wcwidth(0x3248) == -1;  // still the C locale's answer here
        std::exit(wide && same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TruncateTest, CutsByDisplayWidth) {
  struct Case {
    std::string_view text;
    int width;
    std::string_view tail;
    std::string_view want;
  } cases[] = {
      {"hello", 5, "…", "hello"},
      {"hello!", 5, "…", "hell…"},
      {"hello", 3, "", "hel"},
      {"🤷🤷🤷", 5, "", "🤷🤷"},  // a wide character never straddles the edge
      {"a🤷b", 2, "", "a"},
      {"abc", 0, "…", ""},
      {"abcdef", 1, "…", "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Truncate(c.text, c.width, c.tail), c.want) << c.text << " " << c.width;
  }
}

TEST(TruncateTest, KeepsTheResetOfAStyleAfterTheCut) {
  std::string styled = "\x1b[48;5;237mabcdef\x1b[0m";
  std::string cut = Truncate(styled, 4, "…");
  EXPECT_EQ(cut, "\x1b[48;5;237mabc…\x1b[0m");
  EXPECT_EQ(StringWidth(cut), 4);
}

TEST(PadRightTest, PadsToCellsNotBytes) {
  EXPECT_EQ(base::PadRight("🤷", 4, StringWidth), "🤷  ");
  EXPECT_EQ(base::PadRight("abcdef", 3, StringWidth), "abcdef");
  EXPECT_EQ(base::PadRight("\x1b[1mab\x1b[0m", 3, StringWidth), "\x1b[1mab\x1b[0m ");
  // by default it counts characters, as the logger pads its messages
  EXPECT_EQ(base::PadRight("🤷", 4), "🤷   ");
}

TEST(StripAnsiTest, RemovesSequencesOnly) {
  EXPECT_EQ(detail::StripAnsi("\x1b[38;5;205m⣾ \x1b[0m querying"), "⣾  querying");
  EXPECT_EQ(detail::StripAnsi("plain 🤷"), "plain 🤷");
  EXPECT_EQ(detail::StripAnsi("a\x1b[2Kb\x1b]0;t\x07"
                              "c"),
            "abc");
}

}  // namespace
}  // namespace ravlin::tui
