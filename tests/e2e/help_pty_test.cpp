// The help overlay as the operator meets it: "?" in the built program, in a terminal.
#include <gtest/gtest.h>

#include "pty_harness.h"
#include "support/temp_dir.h"

namespace ravlin::e2e {
namespace {

// clang-format off
// Three apps on a terminal 100 × 30: the box in two columns over the table's middle, the
// table's lines on both sides of it.
const char* const kHelpAt100 =
    "Servers: 2, Apps: 3, Recipes: 2\n"
    "┏━━━━━━━━━━━━━┳━━━━━━━┳━━━━━━━┳━━━━━━━┳━━━━━━━━━━━━━┳━━━━━━━━━━━━━┳━━━━━━━┳━━━━━━━━━━━━━┳━━━━━━━━━━┓\n"
    "┃Domain┏━ Keys ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┓o-upda…┃\n"
    "┣━━━━━━┃ Dashboard                            While typing a filter                        ┃━━━━━━━┫\n"
    "┃alpha.┃  q  quit                              enter/esc        stop typing, keep the text ┃       ┃\n"
    "┃beta.e┃  s  poll the servers                  →/ctrl+f         cursor right               ┃       ┃\n"
    "┃gamma.┃  w  watch every server, on/off        ←/ctrl+b         cursor left                ┃       ┃\n"
    "┣━━━━━━┃  +  watch less often                  alt+→/alt+f      word right                 ┃━━━━━━━┫\n"
    "┃      ┃  -  watch more often                  alt+←/alt+b      word left                  ┃    1/1┃\n"
    "┗━━━━━━┃  a  alerts on/off, while watching     alt+bksp/ctrl+w  delete word before         ┃━━━━━━━┛\n"
    "ravlin ┃  d  details of the row                alt+del/alt+d    delete word after          ┃\n"
    "       ┃  o  sort by the next column           ctrl+k           delete to the end          ┃\n"
    "       ┃  O  turn the sort around              ctrl+u           delete to the start        ┃\n"
    "       ┃  ?  this help                         bksp/ctrl+h      delete char before         ┃\n"
    "       ┃                                       del/ctrl+d       delete char after          ┃\n"
    "       ┃ Table                                 home/ctrl+a      cursor to the start        ┃\n"
    "       ┃  ↓/j              next row            end/ctrl+e       cursor to the end          ┃\n"
    "       ┃  ↑/k              previous row        ctrl+v           paste                      ┃\n"
    "       ┃  →/l/pgdn/ctrl+d  next page                                                       ┃\n"
    "       ┃  ←/h/pgup/ctrl+u  previous page                                                   ┃\n"
    "       ┃  home/g           first page                                                      ┃\n"
    "       ┃  end/G            last page                                                       ┃\n"
    "       ┃  / or f           filter the rows                                                 ┃\n"
    "       ┃  esc              clear the filter                                                ┃\n"
    "       ┃  shift+→          scroll right                                                    ┃\n"
    "       ┃  shift+←          scroll left                                                     ┃\n"
    "       ┗━ ?/esc close ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┛";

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
    "┃  ?  this help                        ┃\n"
    "┃                                      ┃\n"
    "┃ Table                                ┃\n"
    "┃  ↓/j              next row           ┃\n"
    "┃  ↑/k              previous row       ┃\n"
    "┃  →/l/pgdn/ctrl+d  next page          ┃\n"
    "┃  ←/h/pgup/ctrl+u  previous page      ┃\n"
    "┃  home/g           first page         ┃\n"
    "┃  end/G            last page          ┃\n"
    "┃  / or f           filter the rows    ┃\n"
    "┃  esc              clear the filter   ┃\n"
    "┃  shift+→          scroll right       ┃\n"
    "┃  shift+←          scroll left        ┃\n"
    "┃                                      ┃\n"
    "┃ While typing a filter                ┃\n"
    "┃  enter/esc        stop typing, keep… ┃\n"
    "┃  →/ctrl+f         cursor right       ┃\n"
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
  ASSERT_TRUE(p->WaitForText("┃Domain┏━ Keys ")) << p->Text();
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
