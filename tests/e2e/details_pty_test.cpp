// The detail box ("d") as the operator meets it: in the built program, in a terminal;
// before a poll, and on rows polled from the test bed's servers with a local catalogue.
#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>

#include "pty_harness.h"
#include "support/temp_dir.h"
#include "test_local_catalogue.h"
#include "testbed_poll.h"
#include "testbed/testbed_env.h"

namespace ravlin::e2e {
namespace {

// `line` from display column `from` on: each character as wide as wcwidth says.
std::string FromColumn(const std::string& line, int from) {
  // Created on the first call and kept for the life of the process, so later calls only switch to
  // it. mbrtowc and wcwidth follow the thread's current locale, so the switch is needed to decode
  // UTF-8, and the old one is put back before returning.
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const locale_t before = ::uselocale(utf8);
  std::mbstate_t state{};
  int column = 0;
  size_t at = 0;
  while (at < line.size() && column < from) {
    wchar_t wc = 0;
    const size_t n = std::mbrtowc(&wc, line.data() + at, line.size() - at, &state);
    // Stops on a NUL (0) and on invalid or cut-off bytes: mbrtowc reports those as (size_t)-1 and
    // -2, both larger than what is left of the line. The rest is then returned from that byte on.
    if (n == 0 || n > line.size() - at) break;
    // wcwidth gives -1 for a control character; counting it as 0 keeps the column from going
    // backwards.
    column += std::max(::wcwidth(wc), 0);
    at += n;
  }
  ::uselocale(before);
  // A line that ends before the column gives an empty string. A two-cell character that straddles
  // it is dropped whole: from 3, with "🤷" on cells 2 and 3, the text starts at cell 4.
  return line.substr(at);
}

// The box's lines, from its top line to its bottom line, without what lies beside it.
std::vector<std::string> Box(const std::vector<std::string>& lines) {
  std::vector<std::string> box;
  int left = -1;
  for (const auto& line : lines) {
    if (left < 0) {
      const size_t top = line.find("┏━ Details ");
      if (top == std::string::npos) continue;
      left = static_cast<int>(top);  // left of the top line: the table's border, one byte a cell
      left = 0;
      // Steps by the length that each UTF-8 lead byte announces and counts one cell per character.
      // For "│ a┏━ Details ", top is byte 5 (3 + 1 + 1) and left becomes 3. This holds as long as
      // nothing two cells wide stands before the box on its top line.
      for (size_t i = 0; i < top;) {  // count the cells before it
        const auto c = static_cast<unsigned char>(line[i]);
        i += c < 0x80 ? 1 : (c < 0xe0 ? 2 : (c < 0xf0 ? 3 : 4));
        ++left;
      }
    }
    // Cut by display column, not by byte offset: table rows beside the box differ in bytes per
    // cell, so the same column lies at another offset on each line.
    const std::string part = FromColumn(line, left);
    // The left edge tells which right edge ends this line: a bottom corner, a top corner, or else
    // a side.
    const std::string edge = part.starts_with("┗") ? "┛" : (part.starts_with("┏") ? "┓" : "┃");
    // The search starts at byte 1 because both sides of a middle line are the same "┃"; from 0 it
    // would find the left one.
    box.push_back(part.substr(0, part.find(edge, 1) + edge.size()));
    // Without this, table lines below the box would be cut and added as well.
    if (part.starts_with("┗")) break;
  }
  return box;
}

// The texts inside the box's side lines, without the blanks that pad them.
std::vector<std::string> Inside(const std::vector<std::string>& box) {
  std::vector<std::string> inside;
  const std::string side = "┃ ";
  for (const auto& line : box) {
    // Skips the top and bottom lines, which start with corners.
    if (!line.starts_with(side)) continue;
    // Takes off "┃ " in front (4 bytes) and "┃" behind (3 bytes). Only trailing blanks go after
    // that, so a continuation line keeps the indent that puts it under its value.
    std::string text =
        line.substr(side.size(), line.size() - side.size() - std::string("┃").size());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    inside.push_back(text);
  }
  return inside;
}

// An env file with more than the recipe and the domain.
void WriteEnv(const std::string& home, const std::string& server, const std::string& name,
              const std::string& text) {
  const auto dir = std::filesystem::path(home) / ".murn/servers" / server;
  std::filesystem::create_directories(dir);
  // The text is written as given, replacing an earlier file. The stream is a temporary, so the
  // file is closed and complete when this statement ends.
  std::ofstream(dir / (name + ".env")) << text;
}

class DetailsPtyTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyProcess> Start(const std::map<std::string, std::string>& extra = {}) {
    PtyOptions o;
    o.rows = 30;
    o.cols = 100;
    o.env = TestEnv(home_.Path());
    // Applied last, so an entry in extra replaces one of the same name from TestEnv.
    for (const auto& [k, v] : extra) o.env[k] = v;
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function cannot
    // do.
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    return p;
  }

  static void Key(PtyProcess& p, std::string_view key) {
    p.Write(key);
    // The pause lets the screen follow the key before the caller reads it, and keeps a lone escape
    // apart from the next key, which could otherwise be read as one sequence.
    p.Settle(200ms);
  }

  testsupport::TempDir home_;
};

// clang-format off
TEST_F(DetailsPtyTest, BeforeAPollTheAppAndItsEnvAndNotPolledYet) {
  // Each entry tries one display rule: the password and the mixed-case key are masked, the value
  // with a newline is cut to "one…", and the escape byte shows as U+FFFD so it cannot clear the
  // screen. The box sorts the names and adds STACK_NAME, which the file does not set.
  WriteEnv(home_.Path(), "a", "blog",
           "RECIPE=wordpress\nDOMAIN=blog.example.org\nSECRET_PASSWORD=hunter2\n"
           "DB_HOST=db\nAdmin_Api_Key=abc\nNOTE=\"one\\ntwo\"\nRAW=x\x1b[2Jy\n");
  // A second row, so that "j" would have somewhere to move if the open box let it through.
  WriteEnv(home_.Path(), "a", "chat", "RECIPE=matrix\nDOMAIN=chat.example.org\n");
  auto p = Start();
  const std::string table = p->Text();
  Key(*p, "d");
  EXPECT_EQ(Box(p->Lines()), (std::vector<std::string>{
      "┏━ Details ━━━━━━━━━━━━━━━━━━━━━━━━━━┓",
      "┃ App     blog                       ┃",
      "┃ Server  a                          ┃",
      "┃ Recipe  wordpress                  ┃",
      "┃ Domain  blog.example.org           ┃",
      "┃ Stack   blog                       ┃",
      "┃ File    ~/.murn/servers/a/blog.env ┃",
      "┃ Env     Admin_Api_Key=••••••       ┃",
      "┃         DB_HOST=db                 ┃",
      "┃         DOMAIN=blog.example.org    ┃",
      "┃         NOTE=one…                  ┃",
      "┃         RAW=x\uFFFD[2Jy                 ┃",
      "┃         RECIPE=wordpress           ┃",
      "┃         SECRET_PASSWORD=••••••     ┃",
      "┃         STACK_NAME=blog            ┃",
      "┃ not polled yet                     ┃",
      "┗━ d/esc close ━━━━━━━━━━━━━━━━━━━━━━┛",
  })) << p->Text();
  // Searches the whole screen, so the value may not show beside the box either.
  EXPECT_EQ(p->Text().find("hunter2"), std::string::npos);
  const std::string open = p->Text();

  // Nothing else acts while it is open: no poll, no row move, no sort, no help, no filter.
  for (const char* key : {"s", "j", "o", "O", "?", "/", "\r", " ", "\x03", "\x1b[6~"}) {
    Key(*p, key);
    EXPECT_EQ(p->Text(), open) << "key " << testing::PrintToString(key);
  }
  for (const char* close : {"d", "\x1b"}) {
    Key(*p, close);
    EXPECT_EQ(p->Text(), table) << "closed by " << testing::PrintToString(close);
    // Reopened after each way of closing, so the next one, and the "q" below, start from an open
    // box.
    Key(*p, "d");
    EXPECT_EQ(p->Text(), open);
  }
  p->Write("q");  // quits with the box open
  ExpectQuitsRestored(*p);
}
// clang-format on

TEST_F(DetailsPtyTest, DIsTypedWhileTheFilterHasFocus) {
  // None of these texts holds a "d", which the empty filter result further down depends on.
  WriteApps(home_.Path(), {{"blog", "a", "r", "blog.test"}});
  auto p = Start();
  Key(*p, "/");
  Key(*p, "d");
  EXPECT_EQ(p->Text().find("┏━ Details "), std::string::npos) << p->Text();
  EXPECT_NE(p->Text().find(" /d"), std::string::npos) << p->Text();
  Key(*p, "\r");  // no row holds a "d": nothing to describe
  Key(*p, "d");
  EXPECT_EQ(p->Text().find("┏━ Details "), std::string::npos) << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}

// rweb has 1.3.0+5.4 twice and 2.0.0+6.0 newer than web's 1.2.0+5.4; rmixed 0.3.2+1.0 and
// 0.4 newer than 0.3.1+1.0 (v0.3.1+1.0 only differs in form); rchaos nothing newer.
constexpr const char* kCatalogue = R"({
  "rweb": {"name": "rweb", "versions": [
    {"1.2.0+5.4": {"app": {"image": "web", "tag": "5.4"}},
     "1.3.0+5.4": {"app": {"image": "web", "tag": "5.4"}}},
    {"2.0.0+6.0": {"app": {"image": "web", "tag": "6.0"}}, "latest": {}},
    {"1.3.0+5.4": {"app": {"image": "web", "tag": "5.4"}}}]},
  "rchaos": {"name": "rchaos", "versions": [{"3.0.0+1.9": {}}, {"3.1.0+2.0": {}}]},
  "rmixed": {"name": "rmixed", "versions": [{"v0.3.1+1.0": {}, "0.3.2+1.0": {}, "0.4": {}}]}
})";

// Adds servers to poll and a catalogue served locally, with four apps whose polled results differ.
class TestbedDetailsPtyTest : public DetailsPtyTest {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
    WriteApps(home_.Path(), {{"chaos", "tb-swarm1", "rchaos", "chaos.test"},
                             {"mixed", "tb-swarm1", "rmixed", "mixed.test"},
                             {"solo", "tb-swarm2", "rsolo", "solo.test"}});
    WriteEnv(
        home_.Path(), "tb-swarm1", "web",
        "RECIPE=rweb\nDOMAIN=web.test\nSECRET_PASSWORD=hunter2\nLETS_ENCRYPT_ENV=production\n");
    std::filesystem::create_directories(home_.Sub(".murn/catalogue"));  // no clone
    ASSERT_TRUE(catalogue_.Start(service_.Path(), kCatalogue));
  }

  std::unique_ptr<PtyProcess> StartPolling() { return Start(TestbedPollEnv(bed_, catalogue_)); }

  testbed::Env bed_;
  // Declared before catalogue_, so it is destroyed after it: the folder outlives what was started
  // on it.
  testsupport::TempDir service_;
  LocalCatalogue catalogue_;
};

// clang-format off
TEST_F(TestbedDetailsPtyTest, APolledRowShowsItsNewerVersionsAndServices) {
  auto p = StartPolling();
  Key(*p, "k");  // web, the last row
  Key(*p, "d");
  // Two border lines, six fields, five env entries and the "not polled yet" line make 14. Asserted
  // first because index 12 is read next.
  ASSERT_EQ(Box(p->Lines()).size(), 14u) << p->Text();
  EXPECT_TRUE(Box(p->Lines())[12].starts_with("┃ not polled yet  ")) << p->Text();
  // Closed before polling, since an open box ignores "s".
  Key(*p, "d");
  PollToTheEnd(*p);
  Key(*p, "d");
  // Newer versions run from the highest down, a version the catalogue holds twice is listed twice,
  // and "latest" is left out. The labels widen from 8 to 15 columns to fit "Chaos version".
  EXPECT_EQ(Box(p->Lines()), (std::vector<std::string>{
      "┏━ Details ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┓",
      "┃ App            web                               ┃",
      "┃ Server         tb-swarm1                         ┃",
      "┃ Recipe         rweb                              ┃",
      "┃ Domain         web.test                          ┃",
      "┃ Stack          web                               ┃",
      "┃ File           ~/.murn/servers/tb-swarm1/web.env ┃",
      "┃ Env            DOMAIN=web.test                   ┃",
      "┃                LETS_ENCRYPT_ENV=production       ┃",
      "┃                RECIPE=rweb                       ┃",
      "┃                SECRET_PASSWORD=••••••            ┃",
      "┃                STACK_NAME=web                    ┃",
      "┃ Deployed       1.2.0+5.4                         ┃",
      "┃ Newer          2.0.0+6.0, 1.3.0+5.4, 1.3.0+5.4   ┃",
      "┃ Chaos          🤷                                ┃",
      "┃ Chaos version  🤷                                ┃",
      "┃ Auto-update    false                             ┃",
      "┃ Services       web_app busybox:latest 0/0        ┃",
      "┗━ d/esc close ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┛",
  })) << p->Text();
  EXPECT_EQ(p->Text().find("hunter2"), std::string::npos);
  Key(*p, "\x1b");

  // Two services, by name; nothing newer.
  Key(*p, "g");
  Key(*p, "j");  // mixed
  Key(*p, "d");
  auto inside = Inside(Box(p->Lines()));
  // Guards the range below: end() - 7 on a shorter list would be undefined behaviour.
  ASSERT_GE(inside.size(), 7u) << p->Text();
  // Compares just the polled part at the end. The second service has no label and keeps the
  // 15-column indent.
  EXPECT_EQ(std::vector<std::string>(inside.end() - 7, inside.end()), (std::vector<std::string>{
      "Deployed       0.3.1+1.0",
      "Newer          0.4, 0.3.2+1.0",
      "Chaos          🤷",
      "Chaos version  🤷",
      "Auto-update    false",
      "Services       mixed_app busybox:latest 0/0",
      "               mixed_worker busybox:latest 0/0",
  })) << p->Text();
  // The box has to close first, as row moves do nothing while it is open.
  Key(*p, "\x1b");
  Key(*p, "k");  // chaos
  Key(*p, "d");
  inside = Inside(Box(p->Lines()));
  ASSERT_GE(inside.size(), 6u) << p->Text();
  // The deployed 3.1.0+2.0 is the highest version rchaos has in the catalogue, hence "none".
  EXPECT_EQ(std::vector<std::string>(inside.end() - 6, inside.end()), (std::vector<std::string>{
      "Deployed       3.1.0+2.0",
      "Newer          none",
      "Chaos          true",
      "Chaos version  8f0e2c1+U",
      "Auto-update    true",
      "Services       chaos_app busybox:latest 0/0",
  })) << p->Text();
  p->Write("q");
  ExpectQuitsRestored(*p);
}
// clang-format on

}  // namespace
}  // namespace ravlin::e2e
