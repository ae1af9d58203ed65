/*
 * Checks the help texts and boxes cell by cell, and the laying of a box over a screen. The first
 * tests cover key labels, the choice of bindings for a group and the completeness of the key map
 * lists. The box tests compare whole drawings for two small groups, then check widths and heights
 * under many limits. The overlay tests cover placement, wide characters and text styles.
 */
#include "widgets/help.h"

#include <gtest/gtest.h>

#include "tui/style.h"
#include "tui/text_width.h"
#include "widgets/overlay.h"
#include "widgets/table_keys.h"
#include "widgets/textinput.h"

namespace ravlin::widgets {
namespace {

TEST(HelpTest, KeysAsShown) {
  struct Case {
    std::vector<std::string> keys;
    std::string want;
  };
  const Case cases[] = {
      {{"right", "l", "pgdown", "ctrl+d"}, "→/l/pgdn/ctrl+d"},
      {{"left", "h", "pgup", "ctrl+u"}, "←/h/pgup/ctrl+u"},
      {{"up", "k"}, "↑/k"},
      {{"down", "j"}, "↓/j"},
      {{"shift+right"}, "shift+→"},
      {{"alt+left", "alt+b"}, "alt+←/alt+b"},
      {{"alt+backspace", "ctrl+w"}, "alt+bksp/ctrl+w"},
      {{"delete", "ctrl+d"}, "del/ctrl+d"},
      {{" ", "enter"}, "space/enter"},
      {{"/", "f"}, "/ or f"},  // "/" as the separator would read "//f"
      {{"?", "esc"}, "?/esc"},
      {{"alt+"}, "alt+"},  // a modifier alone is a key name like any other
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HelpKeys(Binding{c.keys}), c.want) << c.want;
}

TEST(HelpTest, GroupsLeaveOutBindingsWithoutDescription) {
  Binding described{{"x"}, "do x"}, silent{{"y"}}, keyless{{}, "nothing"};
  HelpGroup g = MakeHelpGroup("G", {&described, &silent, &keyless});
  ASSERT_EQ(g.entries.size(), 1u);
  EXPECT_EQ(g.entries[0].keys, "x");
  EXPECT_EQ(g.entries[0].description, "do x");
}

TEST(HelpTest, KeyMapsListEveryBindingOnce) {
  TableKeyMap table;
  TextInputKeyMap input;
  std::vector<const Binding*> all = table.TableBindings();
  for (auto* b : table.FilterBindings()) all.push_back(b);
  EXPECT_EQ(all.size(), sizeof(TableKeyMap) / sizeof(Binding));
  EXPECT_EQ(input.Bindings().size(), sizeof(TextInputKeyMap) / sizeof(Binding));
  for (auto* b : input.Bindings()) all.push_back(b);
  // The sizes alone could hide a binding listed twice in place of one left out. Equal sizes and
  // distinct pointers together show that each field is listed exactly once.
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]);
  }
  // Rows are not selectable: the one binding without a description.
  for (auto* b : all) EXPECT_EQ(b->help.empty(), b == &table.row_select_toggle) << HelpKeys(*b);
}

std::vector<HelpGroup> TwoGroups() {
  return {{"One", {{"a", "first"}, {"bb", "second"}}}, {"Two", {{"c", "third"}}}};
}

// clang-format off
TEST(HelpTest, BoxInTwoColumnsWhereThereIsRoom) {
  // The left column is 11 cells wide (" bb  second"), the gap 3 and the right column 9 (" c
  // third"); with 4 cells for borders and blanks the box is 27 wide.
  EXPECT_EQ(HelpBox(TwoGroups(), "Keys", "?/esc close", 0, 0), (std::vector<std::string>{
      "┏━ Keys ━━━━━━━━━━━━━━━━━━┓",
      "┃ One           Two       ┃",
      "┃  a   first     c  third ┃",
      "┃  bb  second             ┃",
      "┗━ ?/esc close ━━━━━━━━━━━┛",
  }));
}

TEST(HelpTest, BoxInOneColumnCutToTheWidthAndHeight) {
  // Two columns would need 27 cells, so one is used. A width of 12 leaves 8 cells for text, which
  // cuts " bb  second" to " bb  se…".
  EXPECT_EQ(HelpBox(TwoGroups(), "Keys", "?/esc close", 12, 0), (std::vector<std::string>{
      "┏━ Keys ━━━┓",
      "┃ One      ┃",
      "┃  a   fi… ┃",
      "┃  bb  se… ┃",
      "┃          ┃",
      "┃ Two      ┃",
      "┃  c  thi… ┃",
      "┗━ ?/esc… ━┛",
  }));
  // Of the six content lines, two are kept and "…" stands for the rest. An empty footer leaves the
  // bottom line unbroken.
  EXPECT_EQ(HelpBox(TwoGroups(), "Keys", "", 11, 5), (std::vector<std::string>{
      "┏━ Keys ━━┓",
      "┃ One     ┃",
      "┃  a   f… ┃",
      "┃  …      ┃",
      "┗━━━━━━━━━┛",
  }));
}
// clang-format on

TEST(HelpTest, BoxLinesAreAllAsWideAsTheBox) {
  std::vector<HelpGroup> groups = {{"Wide 🤷", {{"🤷/x", "日本語のテキスト"}}},
                                   {"B", {{"b", "bee"}}}};
  // Widths 3 and 4 leave no blanks beside the text, and 5 is the first with them. There a single
  // cell is left for text, too little for a character two cells wide.
  for (int w : {0, 3, 4, 5, 9, 17, 40}) {
    for (int h : {0, 3, 4, 9}) {
      auto box = HelpBox(groups, "Keys", "close", w, h);
      ASSERT_FALSE(box.empty()) << w << "x" << h;
      const int width = tui::StringWidth(box.front());
      if (w > 0) {
        EXPECT_LE(width, w);
      }
      if (h > 0) {
        EXPECT_LE(static_cast<int>(box.size()), h);
      }
      for (const auto& line : box) EXPECT_EQ(tui::StringWidth(line), width) << line;
    }
  }
  EXPECT_TRUE(HelpBox(groups, "Keys", "", 2, 0).empty());
  EXPECT_TRUE(HelpBox(groups, "Keys", "", 0, 2).empty());
}

TEST(OverlayTest, BoxOverTheMiddleOfTheScreen) {
  const std::vector<std::string> box = {"+--+", "|ab|", "+--+"};
  struct Case {
    const char* name;
    std::string view;
    int width, height;
    std::string want;
  };
  // The box starts at half the space left over: on 10 by 5 cells a box of 4 by 3 begins at column
  // 3, row 1. In the last case it covers columns 3 to 6, which cuts through the characters at 2
  // and 6, so a blank remains on each side.
  const Case cases[] = {
      {"centred", "0123456789\n0123456789\n0123456789\n0123456789\n0123456789", 10, 5,
       "0123456789\n012+--+789\n012|ab|789\n012+--+789\n0123456789"},
      {"a short view gets empty lines", "0123456789", 10, 5,
       "0123456789\n   +--+\n   |ab|\n   +--+\n"},
      {"of a long view the last lines are the screen", "a\nb\nc\nd\ne\nf", 8, 3,
       "a\nb\nc\nd +--+\ne |ab|\nf +--+"},
      {"unknown size: the view's own", "0123456789\nxy", 0, 0, "012+--+789\nxy |ab|\n   +--+"},
      {"wide characters under the edges become blanks",
       "🤷🤷🤷🤷🤷\n🤷🤷🤷🤷🤷\n🤷🤷🤷🤷🤷", 10, 3,
       "🤷🤷🤷🤷🤷\n🤷 |ab| 🤷\n🤷🤷🤷🤷🤷"},
  };
  for (const Case& c : cases) {
    // A name starting with "w" selects the one-line box, so the first letter matters when a case
    // is added or renamed.
    EXPECT_EQ(Overlay(c.view, c.name[0] == 'w' ? std::vector<std::string>{"|ab|"} : box, c.width,
                      c.height),
              c.want)
        << c.name;
  }
}

TEST(OverlayTest, StylesLeftAndRightOfTheBoxAreKept) {
  tui::Style lit;
  lit.Background("#334");
  const std::string row = lit.Render("0123456789", tui::Profile::kTrueColor);
  const std::string out = Overlay(row, {"[]"}, 10, 1);
  // Takes what stands before the first "0" as the sequence that turns the style on, so the
  // background must be a colour whose sequence has no digit 0.
  const std::string set = row.substr(0, row.find('0'));
  // The left part ends its style before the box; the right part starts it again.
  EXPECT_EQ(out, set + "0123\x1b[0m[]" + set + "6789\x1b[0m");
  EXPECT_EQ(tui::detail::StripAnsi(out), "0123[]6789");
  EXPECT_EQ(Overlay("plain", {}, 5, 1), "plain");  // no box: the view as it is
}

}  // namespace
}  // namespace ravlin::widgets
