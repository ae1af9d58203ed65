// The help overlay as the operator meets it: "?" in the built program, in a terminal.
#include <gtest/gtest.h>

#include "pty_harness.h"
#include "support/temp_dir.h"

namespace ravlin::e2e {
namespace {

// clang-format off
// Three apps on a terminal 100 × 30: the box in two columns as tall as the terminal, the
// table's lines on both sides of it.
const char* const kHelpAt100 =
    "Serv┏━ Keys ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┓\n"
    "┏━━━┃ Dashboard                                  Table                                        ┃━━━━┓\n"
    "┃Dom┃  q  quit                                    ↓/j              next row                   ┃pda…┃\n"
    "┣━━━┃  s  poll the servers                        ↑/k              previous row               ┃━━━━┫\n"
    "┃alp┃  w  watch every server, on/off              →/l/pgdn/ctrl+d  next page                  ┃    ┃\n"
    "┃bet┃  +  watch less often                        ←/h/pgup/ctrl+u  previous page              ┃    ┃\n"
    "┃gam┃  -  watch more often                        home/g           first page                 ┃    ┃\n"
    "┣━━━┃  a  alerts on/off, while watching           end/G            last page                  ┃━━━━┫\n"
    "┃   ┃  d  details of the row                      / or f           filter the rows            ┃ 1/1┃\n"
    "┗━━━┃  o  sort by the next column                 esc              clear the filter           ┃━━━━┛\n"
    "ravl┃  O  turn the sort around                    shift+→          scroll right               ┃\n"
    "    ┃  L  logs of the row                         shift+←          scroll left                ┃\n"
    "    ┃  l  logs, from the detail box                                                           ┃\n"
    "    ┃  ?  this help                              While typing a filter                        ┃\n"
    "    ┃                                             enter/esc        stop typing, keep the text ┃\n"
    "    ┃ Log view                                    →/ctrl+f         cursor right               ┃\n"
    "    ┃  j/k/↓/↑          down, up                  ←/ctrl+b         cursor left                ┃\n"
    "    ┃  pgdn/pgup        page down, up             alt+→/alt+f      word right                 ┃\n"
    "    ┃  g/home           oldest line               alt+←/alt+b      word left                  ┃\n"
    "    ┃  G/end            newest line, follow       alt+bksp/ctrl+w  delete word before         ┃\n"
    "    ┃  /                search                    alt+del/alt+d    delete word after          ┃\n"
    "    ┃  n/N              next, previous match      ctrl+k           delete to the end          ┃\n"
    "    ┃  esc              clear the search          ctrl+u           delete to the start        ┃\n"
    "    ┃  w                wrap or cut long lines    bksp/ctrl+h      delete char before         ┃\n"
    "    ┃  shift+←/shift+→  scroll left, right        del/ctrl+d       delete char after          ┃\n"
    "    ┃  esc/L            back                      home/ctrl+a      cursor to the start        ┃\n"
    "    ┃                                             end/ctrl+e       cursor to the end          ┃\n"
    "    ┃                                             ctrl+v           paste                      ┃\n"
    "    ┗━ ?/esc close ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┛";

// On 40 × 30 the box takes the whole screen: one column, descriptions cut with "…", and the
// lines that do not fit left out after "…".
const char* const kHelpAt40 =
    "┏━ Keys ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┓\n"
    "┃ Dashboard                            ┃\n"
    "┃  q  quit                             ┃\n"
    "┃  s  poll the servers                 ┃\n"
    "┃  w  watch every server, on/off       ┃\n"
    "┃  +  watch less often                 ┃\n"
    "┃  -  watch more often                 ┃\n"
    "┃  a  alerts on/off, while watching    ┃\n"
    "┃  d  details of the row               ┃\n"
    "┃  o  sort by the next column          ┃\n"
    "┃  O  turn the sort around             ┃\n"
    "┃  L  logs of the row                  ┃\n"
    "┃  l  logs, from the detail box        ┃\n"
    "┃  ?  this help                        ┃\n"
    "┃                                      ┃\n"
    "┃ Log view                             ┃\n"
    "┃  j/k/↓/↑          down, up           ┃\n"
    "┃  pgdn/pgup        page down, up      ┃\n"
    "┃  g/home           oldest line        ┃\n"
    "┃  G/end            newest line, foll… ┃\n"
    "┃  /                search             ┃\n"
    "┃  n/N              next, previous ma… ┃\n"
    "┃  esc              clear the search   ┃\n"
    "┃  w                wrap or cut long … ┃\n"
    "┃  shift+←/shift+→  scroll left, right ┃\n"
    "┃  esc/L            back               ┃\n"
    "┃                                      ┃\n"
    "┃ Table                                ┃\n"
    "┃  …                                   ┃\n"
    "┗━ ?/esc close ━━━━━━━━━━━━━━━━━━━━━━━━┛";
// clang-format on

class HelpPtyTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyProcess> Start(int rows, int cols) {
    WriteApps(home_.Path(), {{"alpha", "a", "r", "alpha.example.com"},
                             {"beta", "a", "s", "beta.example.com"},
                             {"gamma", "b", "r", "gamma.test"}});
    PtyOptions o;
    o.rows = rows;
    o.cols = cols;
    o.env = TestEnv(home_.Path());
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    return p;
  }

  // Sends a key and waits for the screen to settle; esc also waits out the lone-esc time-out.
  static void Key(PtyProcess& p, std::string_view key) {
    p.Write(key);
    p.Settle(200ms);
  }

  testsupport::TempDir home_;
};

TEST_F(HelpPtyTest, OverlayAtOneHundredColumnsTakesOnlyItsKeys) {
  auto p = Start(30, 100);
  const std::string table = p->Text();
  p->Write("?");
  ASSERT_TRUE(p->WaitForText("┏━ Keys ")) << p->Text();
  p->Settle();
  EXPECT_EQ(p->Text(), kHelpAt100);

  // Nothing else acts while it is open: no poll, no watch, no paging, no filter; ctrl+c does
  // not quit.
  for (const char* key : {"s", "w", "+", "-", "j", "\x1b[6~", "/", "f", "x", "\r", "\x03", "G"}) {
    Key(*p, key);
    EXPECT_EQ(p->Text(), kHelpAt100) << "key " << testing::PrintToString(key);
  }
  ASSERT_FALSE(p->WaitExit(0ms).has_value());

  // A resize draws it again for the new size.
  p->Resize(30, 40);
  ASSERT_TRUE(p->WaitFor([](const auto& l) { return l[0].starts_with("┏━ Keys ━━━"); }))
      << p->Text();
  p->Settle();
  EXPECT_EQ(p->Text(), kHelpAt40);
  p->Resize(30, 100);
  ASSERT_TRUE(p->WaitForText("Serv┏━ Keys ")) << p->Text();
  p->Settle();
  EXPECT_EQ(p->Text(), kHelpAt100);

  // "?" and esc close it; the table is as it was.
  for (const char* close : {"?", "\x1b"}) {
    Key(*p, close);
    EXPECT_EQ(p->Text(), table) << "closed by " << testing::PrintToString(close);
    Key(*p, "?");
    EXPECT_EQ(p->Text(), kHelpAt100);
  }
  p->Write("q");  // quits with the help open
  ExpectQuitsRestored(*p);
}

TEST_F(HelpPtyTest, OverlayAtFortyColumnsAndTheFilter) {
  auto p = Start(30, 40);
  Key(*p, "?");
  EXPECT_EQ(p->Text(), kHelpAt40);
  Key(*p, "?");
  // While the filter has focus "?" is typed into it.
  Key(*p, "/");
  Key(*p, "?");
  EXPECT_EQ(p->Text().find("┏━ Keys "), std::string::npos) << p->Text();
  EXPECT_NE(p->Text().find(" /?"), std::string::npos) << p->Text();
  EXPECT_NE(p->Text().find("Servers: 0, Apps: 0"), std::string::npos) << p->Text();
  Key(*p, "\r");  // the input loses focus and keeps its text
  const std::string filtered = p->Text();
  Key(*p, "?");
  EXPECT_EQ(p->Text(), kHelpAt40);
  Key(*p, "\x1b");  // closes the help; the filter keeps its text
  EXPECT_EQ(p->Text(), filtered);
  Key(*p, "\x1b");  // now esc clears the filter
  EXPECT_NE(p->Text().find("Servers: 2, Apps: 3"), std::string::npos) << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

}  // namespace
}  // namespace ravlin::e2e
