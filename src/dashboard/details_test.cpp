#include "dashboard/details.h"

#include <gtest/gtest.h>

#include "dashboard/help.h"
#include "dashboard/test_model.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

using testing::Built;
using testing::MakeApp;
using testing::Plain;
using testing::Press;
using testing::ThreeApps;

model Sized(model m, int width, int height) {
  return Update(std::move(m), tui::WindowSizeMsg{width, height}).first;
}

// The box's lines on the screen: from its top line to its bottom line.
std::vector<std::string> BoxLines(const std::string& screen) {
  std::vector<std::string> box;
  for (const auto& line : tui::SplitLines(screen)) {
    if (box.empty() && line.find("┏━ Details ") == std::string::npos) continue;
    box.push_back(line);
    if (line.find("┗━ d/esc close ") != std::string::npos) break;
  }
  return box;
}

model WithHome(std::vector<config::App> apps, std::string home) {
  model m = Built(std::move(apps));
  PollSettings settings;
  settings.home = std::move(home);
  m.settings = std::make_shared<const PollSettings>(std::move(settings));
  return m;
}

TEST(DetailsTest, TheAppsOwnFieldsAndItsEnvBeforeAnyAnswer) {
  config::App app = MakeApp("blog.example.org", "a", "wordpress");
  app.Path = "/home/op/.murn/servers/a/blog.example.org.env";
  app.Env = {{"RECIPE", "wordpress"},     {"DOMAIN", "blog.example.org"},
             {"SECRET_PASSWORD", "hunter2"}, {"DB_HOST", "db"},
             {"STACK_NAME", "blog"},      {"admin_api_key", "abc"}};
  model m = WithHome({app}, "/home/op");
  EXPECT_EQ(DetailLines(m, 0, 0), (std::vector<DetailLine>{
                                      {"App", "blog.example.org"},
                                      {"Server", "a"},
                                      {"Recipe", "wordpress"},
                                      {"Domain", "blog.example.org"},
                                      {"Stack", "blog"},
                                      {"File", "~/.murn/servers/a/blog.example.org.env"},
                                      {"Env", "DB_HOST=db"},  // the keys in order
                                      {"", "DOMAIN=blog.example.org"},
                                      {"", "RECIPE=wordpress"},
                                      {"", "SECRET_PASSWORD=••••••"},
                                      {"", "STACK_NAME=blog"},
                                      {"", "admin_api_key=••••••"},
                                      {"not polled yet", ""},
                                  }));
  EXPECT_TRUE(DetailLines(m, 1, 0).empty());  // no such app
}

TEST(DetailsTest, SecretKeys) {
  struct Case {
    const char* key;
    bool secret;
  } cases[] = {
      {"SECRET_PASSWORD", true}, {"DB_PASS", true},       {"password", true},
      {"Api_Token", true},       {"SSH_KEY", true},       {"MONKEY", true},
      {"private_thing", true},   {"CREDENTIALS", true},   {"aws_credential_file", true},
      {"DOMAIN", false},         {"RECIPE", false},       {"STACK_NAME", false},
      {"PAS_S", false},          {"SECRE", false},        {"", false},
      {"CREDENTIA", false},      {"TOKE", false},         {"PRIVAT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::IsSecretKey(c.key), c.secret) << c.key;
}

TEST(DetailsTest, TheHomeFolderIsWrittenTilde) {
  struct Case {
    const char* path;
    const char* home;
    const char* shown;
  } cases[] = {
      {"/home/op/.murn/servers/a/x.env", "/home/op", "~/.murn/servers/a/x.env"},
      {"/home/op/.murn/servers/a/x.env", "/home/op/", "~/.murn/servers/a/x.env"},
      {"/home/op", "/home/op", "~"},
      {"/home/operator/.murn/x.env", "/home/op", "/home/operator/.murn/x.env"},
      {"/srv/x.env", "/home/op", "/srv/x.env"},
      {"/srv/x.env", "", "/srv/x.env"},
      {"/srv/x.env", "/", "/srv/x.env"},
      {"relative/x.env", "relative", "~/x.env"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::HomeRelative(c.path, c.home), c.shown) << c.path << " " << c.home;
  }
}

// Outside text reaches the terminal as every cell does: control characters replaced, cut
// at the first line break.
TEST(DetailsTest, ValuesAndKeysAreMadeHarmless) {
  config::App app = MakeApp("x\x1b[2Jy", "a\x07", "r\xc2\x9b");
  app.Env = {{"NOTE", "line one\nline two"}, {"K\x1b", "v\r\nw"}, {"BIDI", "a\u202eb"}};
  model m = WithHome({app}, "");
  const auto lines = DetailLines(m, 0, 0);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0].value, "x\uFFFD[2Jy");
  EXPECT_EQ(lines[1].value, "a\uFFFD");
  EXPECT_EQ(lines[2].value, "r\uFFFD");
  EXPECT_EQ(lines[6].value, "BIDI=a\uFFFDb");
  EXPECT_EQ(lines[7].value, "K\uFFFD=v…");
  EXPECT_EQ(lines[8].value, "NOTE=line one…");
  for (const auto& line : tui::SplitLines(View(Press(Sized(std::move(m), 100, 30), "d")))) {
    EXPECT_EQ(line.find('\x1b' + std::string("[2J")), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
  }
}

TEST(DetailsTest, DOpensTheBoxOfTheHighlightedRowWithoutAskingAnyone) {
  model m = Sized(Built(ThreeApps()), 100, 30);
  const std::string before = View(m);
  m = Press(std::move(m), "j");
  Cmd cmd;
  m = Press(std::move(m), "d", &cmd);
  EXPECT_EQ(m.details_for, 1u);
  EXPECT_FALSE(cmd);
  const auto box = BoxLines(Plain(m));
  ASSERT_FALSE(box.empty()) << Plain(m);
  EXPECT_NE(box[1].find("┃ App     chat.example.org "), std::string::npos) << box[1];
  for (const char* close : {"esc", "d"}) {
    m = Press(std::move(m), close, &cmd);
    EXPECT_FALSE(m.details_for.has_value()) << close;
    EXPECT_FALSE(cmd) << close;
    m = Press(std::move(m), "k");
    EXPECT_EQ(View(m), before) << close;
    m = Press(std::move(m), "j");
    m = Press(std::move(m), "d");
  }
}

TEST(DetailsTest, OnlyDEscAndQActWhileOpen) {
  model m = Sized(Built(ThreeApps()), 100, 30);
  m = Press(std::move(m), "o");
  m = Press(std::move(m), "d");
  ASSERT_TRUE(m.details_for.has_value());
  const std::string open = View(m);
  for (const char* key : {"s", "j", "k", "pgdown", "G", "/", "f", "x", "enter", " ", "ctrl+c",
                          "shift+right", "o", "O", "?", "alt+d", "D", "dd", "alt+q", "Q"}) {
    Cmd cmd;
    m = Press(std::move(m), key, &cmd);
    EXPECT_FALSE(cmd) << key;
    EXPECT_EQ(m.details_for, 0u) << key;
    EXPECT_FALSE(m.help_open) << key;
    EXPECT_FALSE(m.pollingStatus) << key;
    EXPECT_EQ(m.sort, (SortOrder{kDomainColumn, false})) << key;
    EXPECT_FALSE(m.table.FilterFocused()) << key;
    EXPECT_EQ(m.table.Highlighted(), 0u) << key;
    EXPECT_EQ(View(m), open) << key;
  }
  Cmd cmd;
  m = Press(std::move(m), "q", &cmd);
  EXPECT_TRUE(cmd.IsQuit());
}

TEST(DetailsTest, DIsTypedWhileTheFilterHasFocusAndDoesNothingWithoutARow) {
  model m = Press(Built(ThreeApps()), "/");
  m = Press(std::move(m), "d");
  EXPECT_FALSE(m.details_for.has_value());
  EXPECT_EQ(m.table.FilterValue(), "d");
  m = Press(std::move(m), "zz");
  m = Press(std::move(m), "enter");  // no row left
  m = Press(std::move(m), "d");
  EXPECT_FALSE(m.details_for.has_value());
  m = Press(NewModel(ThreeApps(), 3, 2, 2), "d");  // no table yet
  EXPECT_FALSE(m.details_for.has_value());
}

TEST(DetailsTest, TheErrorScreenHasNoBox) {
  model m = Press(Sized(Built(ThreeApps()), 100, 30), "d");
  m = Update(std::move(m), errorMsg{base::Error{"swarm mode not enabled on a?"}}).first;
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
  m = Press(std::move(m), "d");
  EXPECT_FALSE(m.details_for.has_value());
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
}

TEST(DetailsTest, FitsEverySize) {
  config::App app = MakeApp("blog.example.org", "a", "wordpress");
  app.Env["LONG"] = std::string(300, 'x');
  model m = Press(Built({app, MakeApp("b", "a", "r")}), "d");
  for (int width : {200, 100, 60, 40, 25, 19}) {
    for (int height : {60, 30, 12, 5, 3}) {
      m = Sized(std::move(m), width, height);
      const auto box = BoxLines(Plain(m));
      ASSERT_FALSE(box.empty()) << width << "x" << height << "\n" << Plain(m);
      EXPECT_LE(static_cast<int>(box.size()), height) << width << "x" << height;
      for (const auto& line : box) {
        EXPECT_LE(tui::StringWidth(line), width) << width << "x" << height << ": " << line;
      }
    }
  }
}

TEST(DetailsTest, TheBoxCloseKeysAreNamedInItsFooter) {
  const DashboardKeyMap& keys = DashboardKeys();
  EXPECT_TRUE(keys.close_details.Matches("d") && keys.close_details.Matches("esc"));
  EXPECT_TRUE(keys.details.Matches("d"));
  model m = Press(Sized(Built(ThreeApps()), 100, 30), "d");
  const auto box = BoxLines(Plain(m));
  ASSERT_FALSE(box.empty());
  EXPECT_NE(box.back().find("┗━ d/esc close ━"), std::string::npos) << box.back();
}

}  // namespace
}  // namespace ravlin::dashboard
