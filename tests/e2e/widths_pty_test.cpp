// Cell widths as the terminals here count them (the C library's wcwidth, which tmux
// follows): rows of characters whose widths utf8proc and the C library disagree on keep
// every border of the table in its column.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>
#include <wchar.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.h"
#include "support/temp_dir.h"

namespace ravlin::e2e {
namespace {

constexpr uint32_t kBorder = 0x2503;  // ┃

// Apps whose domain, server folder and recipe hold such characters: "कि" (a spacing vowel
// sign, one cell), "㉈" (two cells), a Hangul filler (none), the Arabic pound mark above.
const std::vector<FixtureApp> kApps = {
    {"a1", "कि", "㉈", "कि.test"},
    {"a2", "srv", "r", "㉈.test"},
    {"a3", "srv", "r", "a\u1160b.test"},
    {"a4", "㉈㉈", "r", "\u0890x.test"},
    {"a5", "srv", "कि", "🤷✅….test"},
    {"a6", "srv", "r", "e\u0301中文.test"},
};

std::vector<int> Expected(const std::vector<int>& widths) {
  std::vector<int> cols = {0};
  for (int w : widths) cols.push_back(cols.back() + w + 1);
  return cols;
}

// Columns 13, 7, 7, 7, 13, 13, 7, 13, 10 at a width of 100: borders at these cells.
const std::vector<int> kBorders = Expected({13, 7, 7, 7, 13, 13, 7, 13, 10});

TEST(WidthsPtyTest, BordersStayInTheirColumns) {
  testsupport::TempDir home;
  WriteApps(home.Path(), kApps);
  PtyOptions o;
  o.env = TestEnv(home.Path());
  auto p = PtyProcess::Start(RAVLIN_BINARY, o);
  ASSERT_TRUE(p->WaitForText("1/1")) << p->Text();
  p->Settle();
  const auto lines = p->Lines();
  int rows = 0;
  for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
    if (lines[r].find("┃Domain") != 0 && lines[r].find(".test") == std::string::npos) continue;
    ++rows;
    EXPECT_EQ(p->Columns(r, kBorder), kBorders) << lines[r] << "\n" << p->Text();
  }
  EXPECT_EQ(rows, 1 + static_cast<int>(kApps.size())) << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// libvterm 0.1.4 takes U+0600 (the Arabic number sign) for a combining mark; tmux, as the
// C library, gives it a cell. The same rows, and one with it, in tmux.
TEST(WidthsTmuxTest, BordersStayInTheirColumns) {
  if (testsupport::Sh("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  testsupport::TempDir home;
  auto apps = kApps;
  apps.push_back({"a7", "srv", "r", "\u0600x.test"});
  WriteApps(home.Path(), apps);
  const std::string socket = home.Sub("tmux.sock");
  const std::string tmux = "env -u TMUX LANG=C.UTF-8 tmux -S " + socket + " -f /dev/null ";
  const std::string program = "env -i HOME=" + home.Path() +
                              " TERM=tmux-256color LANG=C.UTF-8 PATH=/usr/bin:/bin HTTPS_PROXY=" +
                              kDeadProxy + " HTTP_PROXY=" + kDeadProxy + " " + RAVLIN_BINARY;
  ASSERT_EQ(testsupport::Sh(tmux + "new-session -d -x 100 -y 30 '" + program + "'"), 0);
  std::string screen;
  for (int i = 0; i < 250 && screen.find("1/1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    screen = testsupport::ShOutput(tmux + "capture-pane -p");
  }
  testsupport::Sh(tmux + "kill-server");
  ASSERT_NE(screen.find("1/1"), std::string::npos) << screen;

  // tmux lays a line out with wcwidth: the same sum gives the cell of each border.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  locale_t before = ::uselocale(utf8);
  int rows = 0;
  size_t start = 0;
  while (start < screen.size()) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    const std::string line = screen.substr(start, end - start);
    start = end + 1;
    if (line.find("┃Domain") != 0 && line.find(".test") == std::string::npos) continue;
    ++rows;
    std::vector<int> borders;
    std::mbstate_t state{};
    int col = 0;
    for (size_t i = 0; i < line.size();) {
      wchar_t wc = 0;
      size_t n = std::mbrtowc(&wc, line.data() + i, line.size() - i, &state);
      if (n == 0 || n > line.size() - i) break;
      if (static_cast<uint32_t>(wc) == kBorder) borders.push_back(col);
      int w = ::wcwidth(wc);
      col += w < 0 ? 1 : w;
      i += n;
    }
    EXPECT_EQ(borders, kBorders) << line << "\n" << screen;
  }
  ::uselocale(before);
  ::freelocale(utf8);
  EXPECT_EQ(rows, 1 + static_cast<int>(apps.size())) << screen;
}

}  // namespace
}  // namespace ravlin::e2e
