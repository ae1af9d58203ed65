#include "tui/text_width.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(StripAnsi("\x1b[38;5;205m⣾ \x1b[0m querying"), "⣾  querying");
  EXPECT_EQ(StripAnsi("plain 🤷"), "plain 🤷");
  EXPECT_EQ(StripAnsi("a\x1b[2Kb\x1b]0;t\x07"
                      "c"),
            "abc");
}

}  // namespace
}  // namespace ravlin::tui
