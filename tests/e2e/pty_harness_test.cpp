// The harness itself, against a plain shell: screen reading, resizing, signals, modes.
#include <gtest/gtest.h>
#include <signal.h>

#include "pty_harness.h"

namespace ravlin::e2e {
namespace {

TEST(PtyHarnessTest, ReadsTheScreenAndFollowsAResize) {
  PtyOptions o;
  o.rows = 5;
  o.cols = 20;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.args = {"-c",
            "trap 'stty size' WINCH; printf '\\033[?1049h\\033[?25lwide 🤷 ok\\n'; "
            "stty raw -echo; while :; do sleep 0.05; done"};
  auto p = PtyProcess::Start("/bin/sh", o);
  ASSERT_TRUE(p->WaitForText("wide 🤷 ok"));
  EXPECT_TRUE(p->AltScreen());
  EXPECT_FALSE(p->CursorVisible());
  EXPECT_EQ(p->Lines().size(), 5u);
  p->Resize(7, 30);
  ASSERT_TRUE(p->WaitForText("7 30"));
  EXPECT_NE(p->Modes().c_lflag, p->ModesBefore().c_lflag);  // the shell left raw mode on
  p->Signal(SIGTERM);
  auto st = p->WaitExit();
  ASSERT_TRUE(st.has_value());
  EXPECT_FALSE(st->exited);
  EXPECT_EQ(st->code, SIGTERM);
}

}  // namespace
}  // namespace ravlin::e2e
