/*
 * Checks Wrap in two ways: a table gives the exact output for small inputs and edge cases, and a
 * sweep over many widths checks rules that must hold whatever the breaks are. A new rule for
 * breaking lines belongs in the table; the sweep guards against lost text and overlong lines.
 */
#include "widgets/wrap.h"

#include <gtest/gtest.h>

#include "tui/text_width.h"

namespace ravlin::widgets {
namespace {

TEST(WrapTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string want;
  };
  // Blanks that end a line are kept or dropped as a whole run: "ab  " at width 3 loses both,
  // though one would fit. Indentation counts as part of the first word, so "  abcd" at width 4
  // needs 6 cells and is broken inside, after "  ab". A combining mark has width 0 and so never
  // forces a break before itself.
  const Case cases[] = {
      {"unknown width", "one two three", 0, "one two three"},
      {"negative width", "one two", -3, "one two"},
      {"fits", "one two", 7, "one two"},
      {"at a blank", "one two", 5, "one\ntwo"},
      {"blanks at the break dropped", "one   two", 4, "one\ntwo"},
      {"blanks inside a line kept", "a  b cd", 4, "a  b\ncd"},
      {"greedy", "aa bb cc dd", 5, "aa bb\ncc dd"},
      {"long word alone", "abcdefgh", 3, "abc\ndef\ngh"},
      {"long word starts a line", "ab cdefghij", 4, "ab\ncdef\nghij"},
      {"word that fits a line of its own", "abc defgh", 6, "abc\ndefgh"},
      {"wide characters never straddle", "🤷🤷🤷", 5, "🤷🤷\n🤷"},
      {"wide characters as words", "🤷 🤷 🤷", 5, "🤷 🤷\n🤷"},
      {"multi-byte characters whole", "ééé", 2, "éé\né"},
      {"combining marks stay with their letter", "e\u0301e\u0301", 1, "e\u0301\ne\u0301"},
      {"own line breaks kept", "ab cd\r\nef gh\nij", 2, "ab\ncd\r\nef\ngh\nij"},
      {"empty lines kept", "\nab\n\n", 5, "\nab\n\n"},
      {"width 1", "a bc", 1, "a\nb\nc"},
      {"width 1, wide character on a line of its own", "a🤷b", 1, "a\n🤷\nb"},
      {"indentation kept", "  ab cd", 4, "  ab\ncd"},
      {"indentation wider than the line", "  abcd", 4, "  ab\ncd"},
      {"trailing blanks that fit", "ab  ", 4, "ab  "},
      {"trailing blanks that do not fit", "ab  ", 3, "ab"},
      {"a line of blanks", "     ", 2, ""},
      {"escape sequences take no cells", "\x1b[1mabc\x1b[0m def", 3, "\x1b[1mabc\x1b[0m\ndef"},
      {"invalid bytes one cell each", "\xff\xfe\xfd", 2, "\xff\xfe\n\xfd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wrap(c.text, c.width), c.want) << c.name;
  }
}

// Every line within the width, every character kept in order, only blanks lost at breaks.
TEST(WrapTest, KeepsEveryCharacterAtEveryWidth) {
  const std::string text =
      "error during connect: Get \"http://docker.invalid/v1.24/info\": 🤷 "
      "日本語のテキスト supercalifragilisticexpialidocious\r\nstderr=ssh: Connection refused";
  // Wrap drops blanks and adds line feeds at its breaks, so both sides are compared without them.
  // Going byte by byte is fine, as no byte of a multi-byte character equals one of these three.
  auto squeeze = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c != ' ' && c != '\n' && c != '\r') out += c;
    }
    return out;
  };
  // Starts at 2 because a wide character needs two cells; at width 1 its line would be too wide.
  for (int width = 2; width <= 120; ++width) {
    const std::string wrapped = Wrap(text, width);
    EXPECT_EQ(squeeze(wrapped), squeeze(text)) << width;
    for (size_t start = 0; start <= wrapped.size();) {
      // On the last line find gives npos, which is clamped to the size; start then passes the size
      // and the loop ends.
      size_t end = std::min(wrapped.find('\n', start), wrapped.size());
      std::string_view line = std::string_view(wrapped).substr(start, end - start);
      EXPECT_LE(tui::StringWidth(line), width) << width << ": " << line;
      start = end + 1;
    }
    // Wrap's own breaks are a bare "\n", so this "\r\n" can only be the text's. Two letters are
    // all that width 2 leaves together.
    EXPECT_NE(wrapped.find("\r\nst"), std::string::npos) << width;  // its own break
  }
}

}  // namespace
}  // namespace ravlin::widgets
