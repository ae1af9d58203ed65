#include "dashboard/details.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dashboard/app_table.h"
#include "dashboard/help.h"
#include "dashboard/keys.h"
#include "dashboard/test_model.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

using testing::Built;
using testing::MakeApp;
using testing::Plain;
using testing::Press;
using testing::ThreeApps;

// Goes through Update, as a real resize message would, and keeps only the model of the returned
// pair.
Model Sized(Model m, int width, int height) {
  return Update(std::move(m), tui::WindowSizeMsg{width, height}).first;
}

// The box's lines on the screen: from its top line to its bottom line.
std::vector<std::string> BoxLines(const std::string& screen) {
  // Collecting starts at the row with the title and ends after the row with the footer. The result
  // is empty when there is no title, which callers assert against before they index it; without a
  // footer it runs on to the end of the screen.
  std::vector<std::string> box;
  for (const auto& line : tui::SplitLines(screen)) {
    if (box.empty() && line.find("┏━ Details ") == std::string::npos) continue;
    box.push_back(line);
    if (line.find("┗━ d/esc close ") != std::string::npos) break;
  }
  return box;
}

// The settings are shared and const, so they are replaced whole rather than edited. DetailLines
// reads the home folder from them to shorten the File line.
Model WithHome(std::vector<config::App> apps, std::string home) {
  Model m = Built(std::move(apps));
  PollSettings settings;
  settings.home = std::move(home);
  m.settings = std::make_shared<const PollSettings>(std::move(settings));
  return m;
}

// Pins the complete list of lines for an app whose server has not answered: the own fields, the
// env in key order, then the note alone. The order is by byte, so the lower-case "admin_api_key"
// comes after every upper-case key. Both secrets show the same mask, though their values differ in
// length.
TEST(DetailsTest, TheAppsOwnFieldsAndItsEnvBeforeAnyAnswer) {
  config::App app = MakeApp("blog.example.org", "a", "wordpress");
  app.path = "/home/op/.murn/servers/a/blog.example.org.env";
  app.env = {{"RECIPE", "wordpress"},        {"DOMAIN", "blog.example.org"},
             {"SECRET_PASSWORD", "hunter2"}, {"DB_HOST", "db"},
             {"STACK_NAME", "blog"},         {"admin_api_key", "abc"}};
  Model m = WithHome({app}, "/home/op");
  EXPECT_EQ(detail::DetailLines(m, 0, 0), (std::vector<DetailLine>{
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
  EXPECT_TRUE(detail::DetailLines(m, 1, 0).empty());  // no such app
}

// The lines after Env.
std::vector<DetailLine> Answered(const Model& m, size_t id, int width = 0) {
  // Skips the Env line and the empty-labelled lines that continue it, and stops at the next label.
  // An app without any env has no Env line, and the result would then be empty, so the apps used
  // here need at least one variable.
  std::vector<DetailLine> lines = detail::DetailLines(m, id, width);
  auto env =
      std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.label == "Env"; });
  while (env != lines.end() && (env->label == "Env" || env->label.empty())) ++env;
  return {env, lines.end()};
}

Model Answer(Model m, server::AppStatuses statuses,
             std::map<std::string, std::vector<std::string>> catalogue) {
  // The message names every app, by its position in the model's apps.
  std::vector<size_t> ids(m.apps->size());
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  return Update(std::move(m), AppsDeployStatusMsg{std::move(statuses), std::move(ids),
                                                  testing::Versions(catalogue)})
      .first;
}

// ThreeApps: blog and chat on server a, wiki on b.
TEST(DetailsTest, WhatTheAnswerOfTheAppsServerSays) {
  Model m = Built(ThreeApps());
  EXPECT_EQ(Answered(m, 0), (std::vector<DetailLine>{{"not polled yet", ""}}));
  server::AppStatuses statuses = {
      {"a",
       {{"blog_example_org",
         {.deployed = true,
          .version = "1.2.0+5.4",
          .chaos = "true",
          .chaos_version = "8f0e2c1+U",
          .auto_update = "TRUE",
          .services = {{"blog_example_org_db", "mariadb:10.6", false, 1, 1},
                       {"blog_example_org_app", "wordpress:6.4", false, 2, 3},
                       {"blog_example_org_cron", "cron:1", true}}}},
        {"chat_example_org", {.deployed = true, .version = "latest", .auto_update = "false"}}}},
  };
  m = Answer(std::move(m), statuses,
             {{"wordpress", {"1.2.0+5.4", "1.3.0+5.4", "latest", "2.0.0+6.0", "1.3.0+6.0", "1.1"}},
              {"matrix", {"1.0.0"}}});
  // Greatest first, in the catalogue's order among equals, repeats kept as the count counts
  // them; the services by name.
  EXPECT_EQ(Answered(m, 0), (std::vector<DetailLine>{
                                {"Deployed", "1.2.0+5.4"},
                                {"Newer", "1.1, 2.0.0+6.0, 1.3.0+5.4, 1.3.0+6.0"},
                                {"Chaos", "true"},
                                {"Chaos version", "8f0e2c1+U"},
                                {"Auto-update", "TRUE"},
                                {"Services", "blog_example_org_app wordpress:6.4 2/3"},
                                {"", "blog_example_org_cron cron:1 global"},
                                {"", "blog_example_org_db mariadb:10.6 1/1"},
                            }));
  EXPECT_EQ(m.table.Rows()[0]->Cell(kUpdatesColumn), "4");
  // A version that does not parse: its count is unknown ("🤷").
  EXPECT_EQ(Answered(m, 1), (std::vector<DetailLine>{
                                {"Deployed", "latest"},
                                {"Newer", "unknown"},
                                {"Chaos", "🤷"},
                                {"Chaos version", "🤷"},
                                {"Auto-update", "false"},
                                {"Services", "none"},
                            }));
  EXPECT_EQ(m.table.Rows()[1]->Cell(kUpdatesColumn), "🤷");
  // Its server not asked yet.
  EXPECT_EQ(Answered(m, 2), (std::vector<DetailLine>{{"not polled yet", ""}}));

  // Nothing newer ("✅"); a stack not on the app's server; the server's newest answer counts.
  statuses = {{"a", {{"blog_example_org", {.deployed = true, .version = "2.0.0+6.0"}}}}, {"b", {}}};
  m = Answer(std::move(m), statuses, {{"wordpress", {"1.2.0+5.4", "2.0.0+6.0"}}});
  EXPECT_EQ(m.table.Rows()[0]->Cell(kUpdatesColumn), "✅");
  EXPECT_EQ(Answered(m, 0)[1], (DetailLine{"Newer", "none"}));
  EXPECT_EQ(Answered(m, 0)[5], (DetailLine{"Services", "none"}));
  EXPECT_EQ(Answered(m, 2), (std::vector<DetailLine>{
                                {"Deployed", "🤷"},
                                {"Newer", "unknown"},
                                {"Chaos", "🤷"},
                                {"Chaos version", "🤷"},
                                {"Auto-update", "🤷"},
                                {"Services", "none"},
                            }));
  // Without the recipe's versions in the catalogue read: unknown, as the cell leaves it.
  m = Update(std::move(m), AppsDeployStatusMsg{statuses, {}, testing::Versions({})}).first;
  EXPECT_EQ(Answered(m, 0)[1], (DetailLine{"Newer", "unknown"}));
}

TEST(DetailsTest, NewerVersionsAreWrappedAndServicesMadeHarmless) {
  Model m = Built(ThreeApps());
  std::vector<std::string> versions;
  for (int i = 1; i <= 12; ++i) versions.push_back("1." + std::to_string(i) + ".0");
  server::AppStatuses statuses = {
      {"a",
       {{"blog_example_org",
         {.deployed = true,
          .version = "1.0.0",
          .services = {{"web\x1b[31m", "img\nnext", false, 0, 0}}}}}},
  };
  m = Answer(std::move(m), statuses, {{"wordpress", versions}});
  EXPECT_EQ(Answered(m, 0, 30)[1], (DetailLine{"Newer", "1.12.0, 1.11.0, 1.10.0, 1.9.0,"}));
  EXPECT_EQ(Answered(m, 0, 30)[2], (DetailLine{"", "1.8.0, 1.7.0, 1.6.0, 1.5.0,"}));
  EXPECT_EQ(Answered(m, 0, 30)[3], (DetailLine{"", "1.4.0, 1.3.0, 1.2.0, 1.1.0"}));
  EXPECT_EQ(Answered(m, 0, 30)[7], (DetailLine{"Services", "web\uFFFD[31m img… 0/0"}));

  // On a screen 60 cells wide the box holds the list whole, wrapped beside its label.
  m = Press(Sized(std::move(m), 60, 40), "d");
  const auto box = BoxLines(Plain(m));
  ASSERT_FALSE(box.empty()) << Plain(m);
  std::string listed;
  for (const auto& line : box) {
    EXPECT_LE(tui::StringWidth(line), 60) << line;
    if (line.find("1.") == std::string::npos) continue;
    EXPECT_EQ(line.find("…"), std::string::npos) << line;  // nothing cut
    listed += line;
  }
  for (const auto& v : versions) EXPECT_NE(listed.find(" " + v), std::string::npos) << v;
}

// The box reads the model: a result that arrives while it is open shows at once.
TEST(DetailsTest, TheOpenBoxFollowsAResult) {
  Model m = Press(Sized(Built(ThreeApps()), 100, 30), "d");
  EXPECT_NE(Plain(m).find("┃ not polled yet "), std::string::npos) << Plain(m);
  m = Answer(std::move(m), {{"a", {{"blog_example_org", {.deployed = true, .version = "1.0"}}}}},
             {{"wordpress", {"1.0", "2.0"}}});
  EXPECT_EQ(DetailsFor(m.screen), 0u);
  EXPECT_EQ(Plain(m).find("not polled yet"), std::string::npos) << Plain(m);
  EXPECT_NE(Plain(m).find("┃ Newer          2.0 "), std::string::npos) << Plain(m);
}

TEST(DetailsTest, SecretKeys) {
  struct Case {
    const char* key;
    bool secret;
  } cases[] = {
      {"SECRET_PASSWORD", true}, {"DB_PASS", true},     {"password", true},
      {"Api_Token", true},       {"SSH_KEY", true},     {"MONKEY", true},
      {"private_thing", true},   {"CREDENTIALS", true}, {"aws_credential_file", true},
      {"DOMAIN", false},         {"RECIPE", false},     {"STACK_NAME", false},
      {"PAS_S", false},          {"SECRE", false},      {"", false},
      {"CREDENTIA", false},      {"TOKE", false},       {"PRIVAT", false},
      // Shown in the clear once: other words for a secret.
      {"DB_PWD", true},          {"API_AUTH", true},    {"AUTH_COOKIE", true},
      {"BEARER", true},          {"jwt", true},         {"SESSION_SALT", true},
      {"SIGNING", true},         {"SENTRY_DSN", true},  {"tls_cert_file", true},
      {"Salt", true},            {"session", true},     {"DOCKER_AUTH_CONFIG", true},
      {"PW", false},             {"SALSA", false},      {"JW_T", false},
      {"SESSIO", false},         {"CER", false},        {"DS_N", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::IsSecretKey(c.key), c.secret) << c.key;
}

// The password of a URL is masked whatever the key; the rest stays as it is.
TEST(DetailsTest, UrlPasswords) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"postgres://u:secret@db/x", "postgres://u:••••••@db/x"},
      {"mysql+pymysql://root:hunter2@db:3306", "mysql+pymysql://root:••••••@db:3306"},
      {"redis://:pw@cache:6379/0", "redis://:••••••@cache:6379/0"},
      {"https://u:p@ss@host/path?q=1", "https://u:••••••@host/path?q=1"},
      {"amqp://a:1@x, amqp://b:2@y", "amqp://a:••••••@x, amqp://b:••••••@y"},
      {"smtp://user@mail.example.org:587", "smtp://user@mail.example.org:587"},
      {"https://host:8443/a@b", "https://host:8443/a@b"},
      {"https://example.org", "https://example.org"},
      {"ftp://u:@host", "ftp://u:@host"},
      {"://u:p@host", "://u:p@host"},
      {"not a url: u:p@host", "not a url: u:p@host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::MaskUrlPasswords(c.value), c.shown) << c.value;

  config::App app = MakeApp("blog.example.org", "a", "wordpress");
  app.env = {{"DATABASE_URL", "postgres://u:secret@db/x"}, {"DB_PWD", "p"}};
  const auto lines = detail::DetailLines(Built({app}), 0, 0);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[6].value, "DATABASE_URL=postgres://u:••••••@db/x");
  EXPECT_EQ(lines[7].value, "DB_PWD=••••••");
}

// The cases worth keeping are a home with a trailing slash, a path equal to home, and
// "/home/operator", which shares its first letters with "/home/op" but lies outside it. An empty
// home and "/" leave the path as it is.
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
  // Plants an escape sequence, a bell, the control character U+009B in its two-byte UTF-8 form,
  // line breaks, and the text-direction override U+202E, in fields, env values and an env key.
  config::App app = MakeApp("x\x1b[2Jy", "a\x07", "r\xc2\x9b");
  app.env = {{"NOTE", "line one\nline two"}, {"K\x1b", "v\r\nw"}, {"BIDI", "a\u202eb"}};
  Model m = WithHome({app}, "");
  const auto lines = detail::DetailLines(m, 0, 0);
  // Stops the test before the indexing below could run past the end. Six own fields come first, so
  // the env starts at index 6 with its keys sorted: BIDI, K, NOTE.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0].value, "x\uFFFD[2Jy");
  EXPECT_EQ(lines[1].value, "a\uFFFD");
  EXPECT_EQ(lines[2].value, "r\uFFFD");
  EXPECT_EQ(lines[6].value, "BIDI=a\uFFFDb");
  EXPECT_EQ(lines[7].value, "K\uFFFD=v…");
  EXPECT_EQ(lines[8].value, "NOTE=line one…");
  // Looks for the planted sequences only, because the drawn screen may carry styling escapes of
  // its own.
  for (const auto& line : tui::SplitLines(View(Press(Sized(std::move(m), 100, 30), "d")))) {
    EXPECT_EQ(line.find('\x1b' + std::string("[2J")), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
  }
}

TEST(DetailsTest, DOpensTheBoxOfTheHighlightedRowWithoutAskingAnyone) {
  Model m = Sized(Built(ThreeApps()), 100, 30);
  const std::string before = View(m);
  m = Press(std::move(m), "j");
  Cmd cmd;
  m = Press(std::move(m), "d", &cmd);
  EXPECT_EQ(DetailsFor(m.screen), 1u);
  EXPECT_FALSE(cmd);
  const auto box = BoxLines(Plain(m));
  ASSERT_FALSE(box.empty()) << Plain(m);
  EXPECT_NE(box[1].find("┃ App     chat.example.org "), std::string::npos) << box[1];
  for (const char* close : {"esc", "d"}) {
    m = Press(std::move(m), close, &cmd);
    EXPECT_FALSE(DetailsFor(m.screen).has_value()) << close;
    EXPECT_FALSE(cmd) << close;
    m = Press(std::move(m), "k");
    EXPECT_EQ(View(m), before) << close;
    m = Press(std::move(m), "j");
    m = Press(std::move(m), "d");
  }
}

TEST(DetailsTest, OnlyDEscAndQActWhileOpen) {
  Model m = Sized(Built(ThreeApps()), 100, 30);
  m = Press(std::move(m), "o");
  m = Press(std::move(m), "d");
  ASSERT_TRUE(DetailsFor(m.screen).has_value());
  const std::string open = View(m);
  for (const char* key :
       {"s",      "j",           "k", "pgdown", "G", "/",     "f", "x",  "enter", " ",
        "ctrl+c", "shift+right", "o", "O",      "?", "alt+d", "D", "dd", "alt+q", "Q"}) {
    Cmd cmd;
    m = Press(std::move(m), key, &cmd);
    EXPECT_FALSE(cmd) << key;
    EXPECT_EQ(DetailsFor(m.screen), 0u) << key;
    EXPECT_FALSE(HelpOpen(m.screen)) << key;
    EXPECT_FALSE(m.polling_status) << key;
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
  Model m = Press(Built(ThreeApps()), "/");
  m = Press(std::move(m), "d");
  EXPECT_FALSE(DetailsFor(m.screen).has_value());
  EXPECT_EQ(m.table.FilterValue(), "d");
  m = Press(std::move(m), "zz");
  m = Press(std::move(m), "enter");  // no row left
  m = Press(std::move(m), "d");
  EXPECT_FALSE(DetailsFor(m.screen).has_value());
  m = Press(InitialModel(ThreeApps()), "d");  // no table yet
  EXPECT_FALSE(DetailsFor(m.screen).has_value());
}

TEST(DetailsTest, TheErrorScreenHasNoBox) {
  Model m = Press(Sized(Built(ThreeApps()), 100, 30), "d");
  m = Update(std::move(m), ErrorMsg{base::Error{"swarm mode not enabled on a?"}}).first;
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
  m = Press(std::move(m), "d");
  EXPECT_FALSE(DetailsFor(m.screen).has_value());
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
}

// The value of 300 characters is wider than any screen here, and only the Newer list is wrapped by
// DetailLines, so the box itself must cut this one. At the smallest height, 3, the two borders
// leave one row of content.
TEST(DetailsTest, FitsEverySize) {
  config::App app = MakeApp("blog.example.org", "a", "wordpress");
  app.env["LONG"] = std::string(300, 'x');
  Model m = Press(Built({app, MakeApp("b", "a", "r")}), "d");
  for (int width : {200, 100, 60, 40, 25, 19}) {
    for (int height : {60, 30, 12, 5, 3}) {
      // The box stays open and is resized in place, so it must be laid out afresh for each size.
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

// Only the lines that fit are drawn; they are the first lines of the whole box, their
// labels as wide as the widest label of all, shown or not ("Chaos version").
TEST(DetailsTest, ABoxCutByTheScreenShowsTheFirstLinesOfTheWholeBox) {
  config::App app = MakeApp("blog.example.org", "a", "wordpress");
  for (int i = 0; i < 40; ++i) app.env[fmt::format("K{:02d}", i)] = "v";
  Model m = Answer(Built({app}), {{"a", {{"blog_example_org", {.deployed = true, .version = "1.0"}}}}},
                   {{"wordpress", {"1.0", "2.0"}}});
  m = Press(Sized(std::move(m), 100, 80), "d");
  const auto whole = BoxLines(DetailsOverlay(m, ""));  // the box alone, nothing under it
  ASSERT_GT(whole.size(), 50u) << Plain(m);
  EXPECT_NE(whole[1].find("┃ App            blog.example.org "), std::string::npos) << whole[1];
  m = Sized(std::move(m), 100, 12);
  const auto cut = BoxLines(DetailsOverlay(m, ""));
  ASSERT_EQ(cut.size(), 12u) << Plain(m);
  for (size_t i = 0; i + 2 < cut.size(); ++i) EXPECT_EQ(cut[i], whole[i]) << i;
  EXPECT_NE(cut[10].find("┃  … "), std::string::npos) << cut[10];
}

TEST(DetailsTest, TheBoxCloseKeysAreNamedInItsFooter) {
  const widgets::Binding& close = FooterBinding(Layer::kDetails);
  EXPECT_TRUE(close.Matches("d") && close.Matches("esc"));
  const KeyAction* open = FindAction(Layer::kTable, "d", Built(ThreeApps()));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->binding.help, "details of the row");
  Model m = Press(Sized(Built(ThreeApps()), 100, 30), "d");
  const auto box = BoxLines(Plain(m));
  ASSERT_FALSE(box.empty());
  EXPECT_NE(box.back().find("┗━ d/esc close ━"), std::string::npos) << box.back();
}

}  // namespace
}  // namespace ravlin::dashboard
