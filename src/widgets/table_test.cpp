/*
 * Checks the table from outside: most tests build one with SmallTable, press keys through Update,
 * and read back the drawn box, the page, the highlight or the visible positions. Expected boxes
 * are compared as plain text, without colour codes. Filter results are checked against fixed lists
 * or against a simple search written in the test, and sharing between copies or between filter
 * results by comparing pointers. Within a test each key acts on the state the earlier ones left,
 * so the order of the steps matters.
 */
#include "widgets/table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numeric>

#include "tui/style.h"
#include "tui/text_width.h"
#include "widgets/test_keys.h"

namespace ravlin::widgets {
namespace {

using testing::Key;

// Nine factors, so a box of these columns has ten border cells.
std::vector<int> AppFactors() { return {2, 1, 1, 1, 2, 2, 1, 2, 1}; }

// The last column takes what is left over. At 100 the borders leave 90 cells: four columns of 13
// and four of 7 use 80, and the last gets 10. At 22 they leave 12: eight columns of 1, and 4 for
// the last.
TEST(FlexWidthsTest, KnownWidths) {
  EXPECT_EQ(FlexWidths(AppFactors(), 100), (std::vector<int>{13, 7, 7, 7, 13, 13, 7, 13, 10}));
  EXPECT_EQ(FlexWidths(AppFactors(), 22), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 4}));
  EXPECT_EQ(FlexWidths({4, 2}, 9), (std::vector<int>{4, 2}));  // factors divided by their gcd
}

// Nine columns of at least one cell and ten borders make 19 the narrowest box, so a smaller target
// still gives 19.
TEST(FlexWidthsTest, BoxFillsEveryWidthFrom19AndNeverFallsBelow19) {
  for (int w = 1; w <= 300; ++w) {
    auto widths = FlexWidths(AppFactors(), w);
    int box = std::accumulate(widths.begin(), widths.end(), 0) + 10;
    EXPECT_EQ(box, std::max(w, 19)) << "width " << w;
    for (int x : widths) EXPECT_GE(x, 1) << "width " << w;
  }
}

// The id is 0 in every row, which does no harm here: Text reads the id only for a row without
// texts.
Row MakeRow(std::string name, std::string kind, std::string note) {
  return {0, {std::move(name), std::move(kind), std::move(note)}};
}

// Three columns: Name (2, filtered), Kind (1, filtered), Note (1).
Table SmallTable(int width, int page_size, std::vector<Row> rows) {
  // The width given to SmallTable is that of the whole box. At 20, four borders leave 16 cells,
  // which the factors 2, 1, 1 split into 8, 4 and 4.
  Table t({{"Name", 2, true}, {"Kind", 1, true}, {"Note", 1, false}});
  t.SetFiltered(true);
  // Without focus Update returns at once, and no key in these tests would do anything.
  t.SetFocused(true);
  t.SetPageSize(page_size);
  t.SetRows(std::move(rows));
  t.SetTargetWidth(width);
  return t;
}

// The rows cover a text with a line break, a name longer than its eight cells at width 20, and a
// character two cells wide. Two of the three kinds are "web", which the filter tests rely on.
std::vector<Row> ThreeRows() {
  return {MakeRow("alpha", "web", "x"), MakeRow("beta", "db", "yes\nno"),
          MakeRow("gamma-long-name", "web", "🤷")};
}

std::string Plain(const Table& t) { return tui::detail::StripAnsi(t.View()); }

// Three rows at two per page give pages of two rows and one. The box is not padded to the page
// size, so the second page is one line shorter. The wide character takes two cells, hence only two
// spaces after it.
TEST(TableTest, DrawsHeavyBoxWithPageAndFooter) {
  Table t = SmallTable(20, 2, ThreeRows());
  EXPECT_EQ(Plain(t),
            "┏━━━━━━━━┳━━━━┳━━━━┓\n"
            "┃Name    ┃Kind┃Note┃\n"
            "┣━━━━━━━━╋━━━━╋━━━━┫\n"
            "┃alpha   ┃web ┃x   ┃\n"
            "┃beta    ┃db  ┃yes…┃\n"
            "┣━━━━━━━━┻━━━━┻━━━━┫\n"
            "┃               1/2┃\n"
            "┗━━━━━━━━━━━━━━━━━━┛");
  t.Update(Key("pgdown"));
  EXPECT_EQ(Plain(t),
            "┏━━━━━━━━┳━━━━┳━━━━┓\n"
            "┃Name    ┃Kind┃Note┃\n"
            "┣━━━━━━━━╋━━━━╋━━━━┫\n"
            "┃gamma-l…┃web ┃🤷  ┃\n"
            "┣━━━━━━━━┻━━━━┻━━━━┫\n"
            "┃               2/2┃\n"
            "┗━━━━━━━━━━━━━━━━━━┛");
}

TEST(TableTest, HighlightedRowHasBackgroundWhileFocused) {
  // The colour profile outlives this test, so it is saved here and put back at the end. The checks
  // between are EXPECTs, which go on after a failure, so the last line is still reached.
  tui::Profile before = tui::detail::CurrentProfile();
  tui::SetProfile(tui::Profile::kTrueColor);
  Table t = SmallTable(20, 2, ThreeRows());
  std::string bg = "\x1b[" + tui::detail::ColorParams("#334", true, tui::Profile::kTrueColor);
  // Returns the whole line around a word. If the word is on the first line, rfind gives npos, and
  // npos + 1 wraps to 0, the start of the view.
  auto line_with = [](const std::string& view, std::string_view word) {
    size_t at = view.find(word);
    size_t start = view.rfind('\n', at) + 1;
    return view.substr(start, view.find('\n', at) - start);
  };
  std::string view = t.View();
  EXPECT_NE(line_with(view, "alpha").find(bg), std::string::npos);
  EXPECT_EQ(line_with(view, "beta").find(bg), std::string::npos);
  t.Update(Key("down"));
  view = t.View();
  EXPECT_EQ(line_with(view, "alpha").find(bg), std::string::npos);
  EXPECT_NE(line_with(view, "beta").find(bg), std::string::npos);
  // The highlight keeps its place without focus, but its background is no longer drawn.
  t.SetFocused(false);
  EXPECT_EQ(t.View().find(bg), std::string::npos);
  tui::SetProfile(before);
}

// Page size 0 turns paging off, so the footer has no page numbers. With no rows, the rule under
// the header is followed directly by the footer's rule. A table without columns draws nothing, not
// even a border.
TEST(TableTest, EmptyPageShowsRuleUnderHeaderAndEmptyFooterWithoutPaging) {
  Table t = SmallTable(20, 0, {});
  EXPECT_EQ(Plain(t),
            "┏━━━━━━━━┳━━━━┳━━━━┓\n"
            "┃Name    ┃Kind┃Note┃\n"
            "┣━━━━━━━━╋━━━━╋━━━━┫\n"
            "┣━━━━━━━━┻━━━━┻━━━━┫\n"
            "┃                  ┃\n"
            "┗━━━━━━━━━━━━━━━━━━┛");
  EXPECT_EQ(Table().View(), "");
}

TEST(TableTest, MissingCellsAreEmptyAndOddValuesCannotBreakTheBox) {
  std::vector<Row> rows = {
      Row{0, {"only-name"}},
      MakeRow("日本語のドメイン名前", "🤷🤷🤷", "a\rb"),
      MakeRow("bad\xff\xfe utf8", "\x1b[31mred", "tab\there"),
      MakeRow("rtl\u202Egro.elpmaxe", "\u2067isolate\u2069", "\u200Fmark"),
      MakeRow(std::string(5000, 'd') + ".example.org", "k", "n"),
  };
  // 19 is one cell short of the usual 20, so the widths do not divide evenly; the others range
  // from tight columns, which cut texts, to wide ones.
  for (int width : {19, 20, 23, 37, 80}) {
    Table t = SmallTable(width, 0, rows);
    std::string view = t.View();
    EXPECT_EQ(view.find("\x1b[31m"), std::string::npos);
    // The last line ends without a line break: `end` becomes the size of the view, and the next
    // start, one past it, ends the loop.
    for (size_t start = 0; start <= view.size();) {
      size_t end = view.find('\n', start);
      if (end == std::string::npos) end = view.size();
      // Measured in terminal cells, not bytes, since a wide character counted as one cell would
      // push the right border out of line.
      EXPECT_EQ(tui::StringWidth(view.substr(start, end - start)), width)
          << "width " << width << ": " << view.substr(start, end - start);
      start = end + 1;
    }
  }
  Table t = SmallTable(20, 0, rows);
  // "only-name" has nine characters for eight cells, so seven and the ellipsis remain. The two
  // cells the row lacks are blank, as their columns have no absent text.
  EXPECT_NE(Plain(t).find("┃only-na…┃    ┃    ┃"), std::string::npos) << Plain(t);
  // bidirectional controls are shown replaced, never sent
  Table wide = SmallTable(80, 0, rows);
  for (std::string_view bidi : {"\u202E", "\u2067", "\u2069", "\u200F"}) {
    EXPECT_EQ(wide.View().find(bidi), std::string::npos) << Plain(wide);
  }
  // At width 80 the name column is wide enough for the whole text, so the replacement character
  // can be seen in place.
  EXPECT_NE(Plain(wide).find("rtl\uFFFDgro.elpmaxe"), std::string::npos) << Plain(wide);
}

// A row may stop short of the last columns: each absent cell is its column's
// absent text. A row with no texts takes its first ones from the row base, by
// its id, which the view, the filter and the table's readers all see.
TEST(TableTest, RowsTakeTheirBaseAndAbsentTexts) {
  auto names = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"alpha", "beta", "gamma"});
  Table t({{"Name", 1, true}, {"State", 1, false, "?"}, {"Note", 1, false}});
  // The base covers column 0 only. For the row without texts, column 1 therefore falls to "?" and
  // column 2 to its empty absent text.
  t.SetRowBase(1, [names](size_t id, size_t) { return std::string_view((*names)[id]); });
  names.reset();  // the table keeps them
  t.SetFiltered(true);
  t.SetFocused(true);
  std::vector<Row> rows(3);
  // The id picks the name from the base, so row 0, which gets no texts below, reads "alpha".
  for (size_t i = 0; i < 3; ++i) rows[i].id = i;
  rows[1].cells = {"beta", "up"};
  rows[2].cells = {"own"};
  t.SetRows(std::move(rows));
  // Four borders leave 27 cells, nine for each of three equal columns.
  t.SetTargetWidth(31);
  EXPECT_NE(Plain(t).find("┃alpha    ┃?        ┃         ┃"), std::string::npos) << Plain(t);
  EXPECT_NE(Plain(t).find("┃beta     ┃up       ┃         ┃"), std::string::npos) << Plain(t);
  EXPECT_NE(Plain(t).find("┃own      ┃?        ┃         ┃"), std::string::npos) << Plain(t);
  EXPECT_EQ(t.Text(*t.Rows()[0], 0), "alpha");
  EXPECT_EQ(t.Text(*t.Rows()[0], 1), "?");
  EXPECT_EQ(t.Text(*t.Rows()[1], 1), "up");
  EXPECT_EQ(t.Text(*t.Rows()[0], 2), "");
  // The filter reads the base too; a row with texts of its own does not.
  t.Update(Key("/"));
  // Row 2 would be "gamma" by its id, but it has the text "own", so the base is not asked and no
  // row matches.
  for (char c : std::string("gam")) t.Update(Key(std::string(1, c)));
  EXPECT_TRUE(t.VisibleIndices().empty());
  // The first esc leaves the input and the second clears its text; without both, "alp" would be
  // typed after "gam".
  t.Update(Key("esc"));
  t.Update(Key("esc"));
  t.Update(Key("/"));
  for (char c : std::string("alp")) t.Update(Key(std::string(1, c)));
  EXPECT_EQ(t.VisibleIndices(), (std::vector<size_t>{0}));
}

TEST(TableTest, FilterMatchesFilterableColumnsCaseInsensitively) {
  // Long texts too: the index lower-cases sixteen ASCII bytes at a time.
  Table t = SmallTable(
      40, 10,
      {MakeRow("shop.example.org", "web", "secret"), MakeRow("ÄRGER.example.org", "db", "x"),
       MakeRow("wiki", "WEB", "y"), MakeRow("MAIL.EXAMPLE.NET.UPPER-CASE", "k", "z"),
       MakeRow("sixteen-bytes-then-ÜBER-Z", "k", "z")});
  t.Update(Key("/"));
  ASSERT_TRUE(t.FilterFocused());
  EXPECT_EQ(t.FilterValue(), "");  // the filter key is not typed

  struct Case {
    std::string text;
    std::vector<size_t> visible;
  };
  // "secret" stands only in the Note column, which is not filterable. "b" is found in "web", "db"
  // and "WEB", and in row 4 in "bytes". The upper-case name has 27 bytes, so it fills one block of
  // sixteen and leaves eleven for the loop that takes single bytes. In row 4 the first non-ASCII
  // letter comes after nineteen bytes, past the first block.
  const Case cases[] = {
      {"SHOP", {0}},   {"web", {0, 2}},          {"är", {1}},
      {"secret", {}},  {".example.", {0, 1, 3}}, {"", {0, 1, 2, 3, 4}},
      {"e.o", {0, 1}}, {"b", {0, 1, 2, 4}},      {"net.upper-case", {3}},
      {"Über-z", {4}}, {"THEN-ü", {4}},
  };
  for (const auto& c : cases) {
    // Empties the input first, so each text is filtered on its own and not added to the one
    // before.
    t.Update(Key("ctrl+u"));
    if (!c.text.empty()) t.Update(Key(c.text));
    EXPECT_EQ(t.VisibleIndices(), c.visible) << c.text;
  }
}

// Typing narrows the rows from the last result; every other edit starts over.
TEST(TableTest, FilterFollowsEveryEditOfTheText) {
  std::vector<Row> rows;
  const char* names[] = {"web-a", "xweb", "bew", "WEBX", "we", "b", "ab", "web"};
  for (const char* name : names) rows.push_back(MakeRow(name, "k", "web"));
  Table t = SmallTable(40, 0, rows);
  t.Update(Key("/"));
  // A plain search over the names to compare with. Each row's kind is "k", so that text alone must
  // find all rows; each note is "web" and must find none. Lower-casing byte by byte is enough
  // because the names are ASCII.
  auto expected = [&] {
    std::vector<size_t> out;
    std::string needle;
    for (char c : t.FilterValue()) needle += static_cast<char>(std::tolower(c));
    for (size_t i = 0; i < std::size(names); ++i) {
      std::string hay;
      for (const char* c = names[i]; *c; ++c) hay += static_cast<char>(std::tolower(*c));
      if (hay.find(needle) != std::string::npos || needle == "k") out.push_back(i);
    }
    return out;
  };
  // The text grows at its end and its start, shrinks and is emptied. A text typed in front can
  // narrow too: "xweb" contains "web", so the rows found for "web" are enough to search.
  for (const char* key : {"w", "e", "b", "home", "x", "backspace", "end", "backspace", "b",
                          "ctrl+a", "ctrl+k", "k", "backspace", "a"}) {
    t.Update(Key(key));
    EXPECT_EQ(t.VisibleIndices(), expected()) << key << " -> " << t.FilterValue();
  }
}

// Earlier results are reused: a text seen again, and one that drops no row,
// give the list they gave before.
TEST(TableTest, FilterReusesEarlierResults) {
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i) {
    rows.push_back(MakeRow(fmt::format("app{}.example.org", i), fmt::format("k{}", i % 7), "web"));
  }
  Table t = SmallTable(40, 0, rows);
  t.Update(Key("/"));
  t.Update(Key("app1"));
  // Keeps the address of the list, not a copy, to tell whether the very same list returns. It
  // stays valid while the filter keeps that result, and far fewer than sixteen others follow
  // before it is compared.
  const std::vector<size_t>* app1 = &t.VisibleIndices();
  t.Update(Key("2"));
  // "app1" matches 111 rows: 1, 10 to 19 and 100 to 199. Adding "2" leaves 12 and 120 to 129.
  EXPECT_EQ(t.VisibleIndices().size(), 11u);  // app12, app120..app129
  t.Update(Key("backspace"));
  EXPECT_EQ(&t.VisibleIndices(), app1);
  t.Update(Key("ctrl+u"));
  t.Update(Key("example"));
  const std::vector<size_t>* every = &t.VisibleIndices();
  EXPECT_EQ(every->size(), 300u);
  t.Update(Key(".org"));
  // "example.org" is in all 300 names as "example" is, so the list of all rows comes back rather
  // than an equal new one.
  EXPECT_EQ(&t.VisibleIndices(), every);

  // Far more texts than results are kept, each checked against every row.
  auto expected = [&](const std::string& text) {
    std::vector<size_t> out;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Compares without lower-casing, which works because these names, kinds and filter texts are
      // all lower-case already.
      if (rows[i].cells[0].find(text) != std::string::npos ||
          rows[i].cells[1].find(text) != std::string::npos) {
        out.push_back(i);
      }
    }
    return out;
  };
  // There are 22 texts for sixteen kept results, so later rounds meet some whose result was
  // dropped and must be searched again. Some contain others, as "app29" contains "29", so
  // narrowing is checked as well.
  for (int round = 0; round < 3; ++round) {
    for (const char* text :
         {"1",  "12", "app2", "9",  "99", "k3", "k", "app", "2",     "29",  "0",
          "10", "ap", "3.",   "k6", "7",  "77", "8", "28",  "app29", "xyz", "e"}) {
      t.Update(Key("ctrl+u"));
      t.Update(Key(text));
      EXPECT_EQ(t.VisibleIndices(), expected(text)) << text;
    }
  }
}

// By default esc is bound both to leaving the input and to clearing the filter; whether the input
// has focus decides which happens.
TEST(TableTest, EscBlursThenClears) {
  Table t = SmallTable(20, 2, ThreeRows());
  t.Update(Key("f"));  // not bound by default: nothing
  EXPECT_FALSE(t.FilterFocused());
  t.Update(Key("/"));
  t.Update(Key("web"));
  EXPECT_EQ(t.VisibleIndices(), (std::vector<size_t>{0, 2}));
  // While the input has focus the footer has one more cell after the text, which goes away on
  // blur. Two matching rows fit on a page of two, hence 1/1.
  EXPECT_NE(Plain(t).find("┃         /web  1/1┃"), std::string::npos) << Plain(t);

  t.Update(Key("esc"));
  EXPECT_FALSE(t.FilterFocused());
  EXPECT_EQ(t.FilterValue(), "web");
  EXPECT_EQ(t.VisibleIndices(), (std::vector<size_t>{0, 2}));
  EXPECT_NE(Plain(t).find("┃          /web 1/1┃"), std::string::npos) << Plain(t);

  t.Update(Key("esc"));
  EXPECT_EQ(t.FilterValue(), "");
  EXPECT_EQ(t.VisibleIndices(), (std::vector<size_t>{0, 1, 2}));
}

// The page and highlight are first moved off the start, to page 2 and row 21, so that a return to
// the first page can be seen.
TEST(TableTest, WhileFilterHasFocusEveryMessageReturnsToFirstPage) {
  std::vector<Row> rows;
  for (int i = 0; i < 45; ++i) rows.push_back(MakeRow("app" + std::to_string(i), "k", ""));
  Table t = SmallTable(40, 20, rows);
  t.Update(Key("pgdown"));
  t.Update(Key("down"));
  EXPECT_EQ(t.CurrentPage(), 2);
  t.Update(Key("/"));
  EXPECT_EQ(t.CurrentPage(), 2);  // the filter key itself was handled by the table
  t.Update(std::monostate{});
  EXPECT_EQ(t.CurrentPage(), 1);
  EXPECT_EQ(t.Highlighted(), 0u);
  t.Update(Key("down"));  // goes to the input, which ignores it
  EXPECT_EQ(t.Highlighted(), 0u);
  // "j" is also the key for the next row, but with the input focused it is typed. No name or kind
  // contains it, and a table without visible rows still counts one page.
  t.Update(Key("j"));
  EXPECT_EQ(t.FilterValue(), "j");
  EXPECT_TRUE(t.VisibleIndices().empty());
  EXPECT_EQ(t.MaxPages(), 1);
}

TEST(TableTest, PagingAndRowMoves) {
  std::vector<Row> rows;
  for (int i = 0; i < 45; ++i) rows.push_back(MakeRow("app" + std::to_string(i), "k", ""));
  Table t = SmallTable(40, 20, rows);
  EXPECT_EQ(t.MaxPages(), 3);

  struct Step {
    std::string key;
    int page;
    size_t highlight;
  };
  // Pages start at rows 0, 20 and 40, and the last holds five rows. Page moves land on a page's
  // first row and wrap at both ends. A row move across a boundary changes the page: up from 40
  // gives 39, and 39 / 20 = 1 is the second page. Up from 0 wraps to 44. Enter and space match the
  // select binding, which does nothing.
  const Step steps[] = {
      {"pgdown", 2, 20}, {"pgdown", 3, 40}, {"pgdown", 1, 0}, {"pgup", 3, 40}, {"up", 2, 39},
      {"down", 3, 40},   {"end", 3, 40},    {"down", 3, 41},  {"home", 1, 0},  {"up", 3, 44},
      {"down", 1, 0},    {"G", 3, 40},      {"g", 1, 0},      {"l", 2, 20},    {"h", 1, 0},
      {"j", 1, 1},       {"k", 1, 0},       {"right", 2, 20}, {"left", 1, 0},  {"enter", 1, 0},
      {" ", 1, 0},       {"ctrl+d", 1, 0},  {"q", 1, 0},
  };
  for (const auto& s : steps) {
    t.Update(Key(s.key));
    EXPECT_EQ(t.CurrentPage(), s.page) << s.key;
    EXPECT_EQ(t.Highlighted(), s.highlight) << s.key;
  }
}

// Five rows fit on a page of twenty, so the page keys return before they touch the page or the
// highlight.
TEST(TableTest, FewRowsDoNotPage) {
  std::vector<Row> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(MakeRow("app" + std::to_string(i), "k", ""));
  Table t = SmallTable(40, 20, rows);
  for (auto key : {"pgdown", "pgup"}) {
    t.Update(Key(key));
    EXPECT_EQ(t.CurrentPage(), 1);
    EXPECT_EQ(t.MaxPages(), 1);
  }
  EXPECT_NE(Plain(t).find("1/1┃"), std::string::npos);
}

TEST(TableTest, PageSizeKeepsPageUnlessBeyondLast) {
  std::vector<Row> rows;
  for (int i = 0; i < 45; ++i) rows.push_back(MakeRow("app" + std::to_string(i), "k", ""));
  Table t = SmallTable(40, 10, rows);
  t.Update(Key("end"));
  EXPECT_EQ(t.CurrentPage(), 5);
  // 45 rows at 15 make three pages, so page 5 is pulled back to 3. At 20 there are three pages
  // again, and the page stays.
  t.SetPageSize(15);
  EXPECT_EQ(t.CurrentPage(), 3);
  EXPECT_EQ(t.Highlighted(), 40u);  // the highlight does not move
  t.SetPageSize(20);
  EXPECT_EQ(t.CurrentPage(), 3);
  t.SetPageSize(0);
  EXPECT_EQ(t.CurrentPage(), 1);
  // The filter text is empty too, so no slash from the footer's input can be mistaken for a page
  // number.
  EXPECT_EQ(Plain(t).find("/"), std::string::npos);  // no page indicator
  t.SetPageSize(-3);  // a terminal lower than the box: one row per page
  EXPECT_EQ(t.PageSize(), 1);
  EXPECT_EQ(t.MaxPages(), 45);
}

// The hidden Name column leaves a marker one cell wide in place of its eight, so the box shrinks
// from 20 cells to 13. The remaining columns keep their widths.
TEST(TableTest, ScrollingHidesLeadingColumnsBehindMarker) {
  Table t = SmallTable(20, 2, ThreeRows());
  t.Update(Key("shift+right"));
  EXPECT_EQ(Plain(t),
            "┏━┳━━━━┳━━━━┓\n"
            "┃<┃Kind┃Note┃\n"
            "┣━╋━━━━╋━━━━┫\n"
            "┃<┃web ┃x   ┃\n"
            "┃<┃db  ┃yes…┃\n"
            "┣━┻━━━━┻━━━━┫\n"
            "┃        1/2┃\n"
            "┗━━━━━━━━━━━┛");
  t.Update(Key("shift+right"));
  // With three columns at most two can be hidden, so this press changes nothing that the count
  // below would miss. The last of the three presses to the left likewise meets a scroll of 0.
  t.Update(Key("shift+right"));  // the last column always stays
  EXPECT_EQ(t.HiddenColumns(), 2);
  for (int i = 0; i < 3; ++i) t.Update(Key("shift+left"));
  EXPECT_EQ(t.HiddenColumns(), 0);
}

TEST(TableTest, KeyMapCanBeReplacedAndUnfocusedTableIgnoresKeys) {
  Table t = SmallTable(20, 1, ThreeRows());
  TableKeyMap keys;
  // Replaces all keys of the action, so "pgdown" no longer pages, while "n" does.
  keys.page_down = {{"n"}};
  keys.filter = {{"/", "f"}};
  t.SetKeyMap(keys);
  t.Update(Key("pgdown"));
  EXPECT_EQ(t.CurrentPage(), 1);
  t.Update(Key("n"));
  EXPECT_EQ(t.CurrentPage(), 2);
  // The key that opens the filter is used up by the table, so the text is still empty afterwards.
  t.Update(Key("f"));
  EXPECT_TRUE(t.FilterFocused());
  EXPECT_EQ(t.FilterValue(), "");

  Table u = SmallTable(20, 1, ThreeRows());
  u.SetFocused(false);
  u.Update(Key("pgdown"));
  EXPECT_EQ(u.CurrentPage(), 1);
}

// A key given to two actions takes the first of them, in the key map's order, only.
TEST(TableTest, AKeyActsOnceTheFirstBindingThatMatchesWins) {
  Table t = SmallTable(20, 1, ThreeRows());
  // At one row per page, the highlight and the page index are the same number, so moving down one
  // row also shows the next page.
  TableKeyMap keys;
  keys.row_down = {{"x", "down"}};
  keys.page_down = {{"x", "pgdown"}};
  keys.scroll_right = {{"x", "shift+right"}};
  t.SetKeyMap(keys);
  t.Update(Key("x"));
  EXPECT_EQ(t.Highlighted(), 1u);  // the row down alone: no page down after it
  EXPECT_EQ(t.CurrentPage(), 2);   // the page follows the highlighted row
  EXPECT_EQ(t.HiddenColumns(), 0);
  t.Update(Key("pgdown"));
  EXPECT_EQ(t.CurrentPage(), 3);
  EXPECT_EQ(t.Highlighted(), 2u);

  // Without filtering the filter's keys are no action: the next binding takes them.
  Table u = SmallTable(20, 1, ThreeRows());
  u.SetFiltered(false);
  keys = {};
  keys.filter = {{"/"}};
  keys.scroll_right = {{"/"}};
  u.SetKeyMap(keys);
  // With filtering off the filter branch is passed over, and the same key reaches the scroll
  // binding further down.
  u.Update(Key("/"));
  EXPECT_FALSE(u.FilterFocused());
  EXPECT_EQ(u.HiddenColumns(), 1);
}

TEST(TableTest, ReplacedRowsLeaveEarlierCopiesAsTheyWere) {
  Table t = SmallTable(20, 2, ThreeRows());
  const Table kept = t;
  const std::string before = Plain(kept);
  // Position 9 lies past the three rows and is skipped, while the replacement at 0 still takes
  // effect. The ids 7 and 8 are the rows' own and have nothing to do with their positions.
  t.ReplaceRows({{0, {7, {"alpha", "web", "new"}}}, {9, {8, {"past", "the", "end"}}}});
  EXPECT_EQ(t.Rows()[0]->id, 7u);
  EXPECT_EQ(t.Rows()[0]->Cell(2), "new");
  EXPECT_NE(Plain(t).find("┃alpha   ┃web ┃new ┃"), std::string::npos) << Plain(t);
  EXPECT_EQ(t.Rows().size(), 3u);
  EXPECT_EQ(kept.Rows()[0]->Cell(2), "x");
  EXPECT_EQ(Plain(kept), before);
  // The rows not replaced are the same rows, not copies.
  EXPECT_EQ(t.Rows()[1], kept.Rows()[1]);
  EXPECT_EQ(t.Rows()[2], kept.Rows()[2]);
}

TEST(TableTest, ReplacingAFilterableTextFiltersAgain) {
  Table t = SmallTable(20, 2, ThreeRows());
  t.Update(Key("/"));
  t.Update(Key("web"));
  // Enter leaves the input and keeps "web" as the filter, so the replacements below act on a
  // filtered table.
  t.Update(Key("enter"));
  EXPECT_EQ(t.VisibleIndices(), (std::vector<size_t>{0, 2}));
  t.ReplaceRows({{0, MakeRow("alpha", "web", "y")}});  // the note is not filtered
  EXPECT_EQ(t.VisibleIndices(), (std::vector<size_t>{0, 2}));
  // Both rows change in one call: row 1 now matches, whatever its case, and row 2 no longer does.
  // The new list shows that the index was rebuilt from the new texts.
  t.ReplaceRows({{1, MakeRow("beta", "WEB", "z")}, {2, MakeRow("gamma", "db", "z")}});
  EXPECT_EQ(t.VisibleIndices(), (std::vector<size_t>{0, 1}));
}

TEST(TableTest, LongFilterTextIsCutToTheBox) {
  Table t = SmallTable(20, 2, ThreeRows());
  t.Update(Key("/"));
  t.Update(Key(std::string(50, 'x') + "🤷"));
  std::string view = t.View();
  // The last junction of this kind is in the rule above the footer, as the bottom border has none.
  // The next line that starts with a side border is therefore the footer.
  size_t footer = view.find("\n┃", view.rfind("┻"));
  std::string line = view.substr(footer + 1, view.find('\n', footer + 1) - footer - 1);
  EXPECT_EQ(tui::StringWidth(line), 20) << line;
}

}  // namespace
}  // namespace ravlin::widgets

namespace ravlin::widgets {
namespace {

// Goes through the visible positions, so the names come in table order and without the rows
// filtered out.
std::vector<std::string> Names(const Table& t) {
  std::vector<std::string> names;
  for (size_t i : t.VisibleIndices()) names.emplace_back(t.Rows()[i]->Cell(0));
  return names;
}

// The highlight is an index into the visible rows, so it takes two steps to reach the row. With
// nothing visible, at() throws instead of reading past the end.
std::string HighlightedName(const Table& t) {
  return std::string(t.Rows()[t.VisibleIndices().at(t.Highlighted())]->Cell(0));
}

// The rows put in the order of their names.
void SortByName(Table& t, bool descending) {
  // Sorts positions, not rows: order[k] ends up as the present position of the row that belongs at
  // k, which is what SetOrder takes. Rows with equal names would have no fixed order, so the tests
  // use distinct ones.
  std::vector<size_t> order(t.Rows().size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    auto x = t.Rows()[a]->Cell(0), y = t.Rows()[b]->Cell(0);
    return descending ? x > y : x < y;
  });
  t.SetOrder(order);
}

TEST(TableTest, SortedRowsKeepTheHighlightedRowAndThePageFollowsIt) {
  std::vector<Row> rows;
  for (char c = 'a'; c <= 'j'; ++c) rows.push_back(MakeRow(std::string(1, c), "x", ""));
  Table t = SmallTable(20, 3, std::move(rows));
  t.Update(Key("j"));  // b, on page 1 of 4
  SortByName(t, true);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"j", "i", "h", "g", "f", "e", "d", "c", "b", "a"}));
  EXPECT_EQ(HighlightedName(t), "b");
  // Reversing ten rows moves b from position 1 to 8, and at three rows per page 8 / 3 = 2 is the
  // third page.
  EXPECT_EQ(t.CurrentPage(), 3);
  EXPECT_NE(Plain(t).find("┃b       ┃x   ┃    ┃"), std::string::npos) << Plain(t);
  t.Update(Key("j"));
  EXPECT_EQ(HighlightedName(t), "a");
  EXPECT_EQ(t.CurrentPage(), 4);
  SortByName(t, false);
  EXPECT_EQ(HighlightedName(t), "a");
  // a goes from position 9, on the fourth page, back to 0 on the first.
  EXPECT_EQ(t.CurrentPage(), 1);
}

TEST(TableTest, SortedRowsAreFilteredInTheirNewOrderAndEarlierCopiesKeepTheirs) {
  Table t = SmallTable(20, 0, ThreeRows());
  t.Update(Key("/"));
  t.Update(Key("web"));
  t.Update(Key("enter"));
  // The input has lost focus, so "j" moves the highlight to the second visible row, which is at
  // position 2 of the table.
  t.Update(Key("j"));  // gamma-long-name
  const Table kept = t;
  SortByName(t, true);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"gamma-long-name", "alpha"}));
  // The row is now the first visible one; keeping the old number 1 would have highlighted alpha.
  EXPECT_EQ(HighlightedName(t), "gamma-long-name");
  EXPECT_EQ(Names(kept), (std::vector<std::string>{"alpha", "gamma-long-name"}));
  // The filter follows the new order as the text changes.
  t.Update(Key("esc"));
  EXPECT_EQ(Names(t), (std::vector<std::string>{"gamma-long-name", "beta", "alpha"}));
  t.Update(Key("/"));
  t.Update(Key("a"));
  EXPECT_EQ(Names(t), (std::vector<std::string>{"gamma-long-name", "beta", "alpha"}));
  t.Update(Key("l"));
  EXPECT_EQ(Names(t), (std::vector<std::string>{"alpha"}));
  // A highlight on no row (nothing visible) stays as it is.
  t.Update(Key("zz"));
  // Nothing is visible for "alzz", so SetOrder has no row to follow and stops after filtering
  // again.
  SortByName(t, false);
  EXPECT_TRUE(t.VisibleIndices().empty());
  EXPECT_EQ(t.Highlighted(), 0u);
}

TEST(TableTest, AnOrderThatIsNoPermutationChangesNothing) {
  Table t = SmallTable(20, 2, ThreeRows());
  // Copies the list of references, as Rows() returns a reference to a list that SetOrder may
  // replace.
  const auto rows = t.Rows();
  // In turn: empty, too short, too long, a position given twice, and a position past the end.
  for (const std::vector<size_t>& order :
       std::vector<std::vector<size_t>>{{}, {2, 1}, {2, 1, 0, 3}, {0, 0, 1}, {2, 1, 3}}) {
    t.SetOrder(order);
    EXPECT_EQ(t.Rows(), rows) << order.size();
  }
  t.SetOrder({2, 0, 1});
  EXPECT_EQ(t.Rows(), (std::vector<RowRef>{rows[2], rows[0], rows[1]}));
}

TEST(TableTest, TitlesCanBeChangedAndAreCutToTheirColumns) {
  Table t = SmallTable(20, 2, ThreeRows());
  t.SetTitle(1, "Kind ▲");
  t.SetTitle(0, "Name ▼");
  t.SetTitle(7, "none");  // no such column
  // "Kind ▲" needs six cells and its column has four, so three and the ellipsis remain; "Name ▼"
  // fits into eight.
  EXPECT_NE(Plain(t).find("┃Name ▼  ┃Kin…┃Note┃"), std::string::npos) << Plain(t);
  EXPECT_EQ(t.Columns().size(), 3u);
}

TEST(TableTest, CellTextIsCutAtItsFirstLineBreakAndMadeHarmless) {
  EXPECT_EQ(CellText("plain"), "plain");
  EXPECT_EQ(CellText("yes\nno"), "yes…");
  // A carriage return with a line feed counts as the line break too, and neither character is left
  // in the result.
  EXPECT_EQ(CellText("a\r\nb"), "a…");
  EXPECT_EQ(CellText("\x1b[31mred"), "\uFFFD[31mred");
  // The two bytes c2 9b encode one control character, U+009B, so they give one replacement, and
  // the bell gives the other.
  EXPECT_EQ(CellText("bell\x07\xc2\x9b"), "bell\uFFFD\uFFFD");
  EXPECT_EQ(CellText("🤷"), "🤷");
}

}  // namespace
}  // namespace ravlin::widgets
