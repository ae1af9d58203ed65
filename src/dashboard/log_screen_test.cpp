#include "dashboard/log_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "dashboard/keys.h"
#include "dashboard/test_model.h"

namespace ravlin::dashboard {
namespace {

using testing::Built;
using testing::Plain;
using testing::Press;
using testing::ThreeApps;

Model Sized(Model m, int width = 100, int height = 30) {
  return Update(std::move(m), tui::WindowSizeMsg{width, height}).first;
}

ViewLine Line(std::int64_t second, std::string service, std::string text) {
  return {second * 1'000'000'000, std::move(service), LineKind::kStdout, std::move(text)};
}

Model WithBatch(Model m, LogBatchMsg batch, Cmd* cmd = nullptr) {
  auto [next, c] = Update(std::move(m), std::move(batch));
  if (cmd) *cmd = std::move(c);
  return std::move(next);
}

// "L" on a row, "l" in its detail box: the view of that app, its follower's first
// round; esc or "L" back to where it was opened from, the follower closed.
TEST(LogScreenTest, OpensOnTheRowAndClosesBackToWhereItCameFrom) {
  struct Case {
    const char* name;
    std::vector<const char*> open;  // the keys that open the view
    const char* close;
    Layer back;
  } cases[] = {
      {"L, esc", {"L"}, "esc", Layer::kTable},
      {"L, L", {"L"}, "L", Layer::kTable},
      {"d l, esc", {"d", "l"}, "esc", Layer::kDetails},
      {"d l, L", {"d", "l"}, "L", Layer::kDetails},
  };
  for (const auto& c : cases) {
    Model m = Press(Sized(Built(ThreeApps())), "j");  // the second row: chat.example.org
    Cmd cmd;
    for (const char* key : c.open) m = Press(std::move(m), key, &cmd);
    ASSERT_EQ(KeyLayer(m), Layer::kLogs) << c.name;
    EXPECT_TRUE(cmd.Function()) << c.name << ": the first round";
    ASSERT_TRUE(m.logs && m.log_follower) << c.name;
    EXPECT_EQ(Plain(m).substr(0, Plain(m).find('\n')), " logs of chat.example.org on a")
        << c.name;
    const std::shared_ptr<LogFollower> follower = m.log_follower;
    EXPECT_FALSE(follower->Closed());

    m = Press(std::move(m), c.close, &cmd);
    EXPECT_EQ(KeyLayer(m), c.back) << c.name;
    EXPECT_FALSE(cmd) << c.name;
    EXPECT_TRUE(follower->Closed()) << c.name;
    EXPECT_FALSE(m.logs || m.log_follower) << c.name;
    if (c.back == Layer::kDetails) {
      EXPECT_EQ(DetailsFor(m.screen), 1u) << c.name;
    }
    EXPECT_EQ(Plain(m).find(" logs of "), std::string::npos) << c.name;
  }
}

// While the view is open its keys are its own: the table, the watch and the poll
// sleep. Closed, the same keys are the table's again; "l" there is the next page.
TEST(LogScreenTest, TheViewsKeysActOnlyWhileItIsOpen) {
  Model m = Press(Sized(Built(ThreeApps(), 100, 3), 100, 3), "L");
  for (const char* key : {"j", "k", "s", "w", "+", "d", "o", "?", "/", "x", "enter", "n", "g",
                          "shift+right", "l", "f", "G"}) {
    Cmd cmd;
    m = Press(std::move(m), key, &cmd);
    EXPECT_EQ(KeyLayer(m), Layer::kLogs) << key;
    EXPECT_FALSE(cmd) << key;
    EXPECT_FALSE(m.watch.on || m.polling_status) << key;
    EXPECT_EQ(m.table.Highlighted(), 0u) << key;
    EXPECT_EQ(m.table.FilterValue(), "") << key;
    EXPECT_FALSE(m.sort.column) << key;
  }
  EXPECT_EQ(m.logs->Query(), "x");  // "/", "x", "enter" searched the view
  EXPECT_TRUE(m.logs->Wrapping());  // "w" wraps its lines
  m = Press(std::move(m), "esc");   // clears the search first
  EXPECT_EQ(m.logs->Query(), "");
  EXPECT_EQ(KeyLayer(m), Layer::kLogs);

  m = Press(std::move(m), "esc");
  ASSERT_EQ(KeyLayer(m), Layer::kTable);
  m = Press(std::move(m), "l");
  EXPECT_EQ(m.table.Highlighted(), 1u) << "the next page, one row a page";
  EXPECT_EQ(KeyLayer(m), Layer::kTable);
  m = Press(Press(std::move(m), "/"), "L");  // typed into the table's filter
  EXPECT_EQ(m.table.FilterValue(), "L");
  EXPECT_EQ(KeyLayer(m), Layer::kFilter);
}

// A search is typed into the view: "L" and esc are letters and a cancel there; only
// "q" quits, as everywhere.
TEST(LogScreenTest, TypingASearchKeepsTheViewAndQQuits) {
  Model m = Press(Press(Sized(Built(ThreeApps())), "L"), "/");
  m = Press(std::move(m), "L");
  EXPECT_TRUE(m.logs->Typing());
  m = Press(std::move(m), "esc");  // ends the typing only
  EXPECT_EQ(KeyLayer(m), Layer::kLogs);
  EXPECT_FALSE(m.logs->Typing());
  m = Press(std::move(m), "/");
  const std::shared_ptr<LogFollower> follower = m.log_follower;
  Cmd cmd;
  m = Press(std::move(m), "q", &cmd);
  EXPECT_TRUE(cmd.IsQuit());
  EXPECT_TRUE(follower->Closed()) << "its child goes at once";
}

// A round's batch reaches the open view and asks for the next round; a batch of a
// view since closed, or of a closed follower, is dropped. A failure is a line of the
// view, never the error screen.
TEST(LogScreenTest, BatchesOfTheOpenViewAloneAreKept) {
  Model m = Press(Sized(Built(ThreeApps()), 120, 12), "L");
  const int view = m.log_follower->View();
  Cmd cmd;
  m = WithBatch(std::move(m), {view, {Line(1, "web", "first"), Line(2, "db", "second")}, {}}, &cmd);
  EXPECT_TRUE(cmd.Function()) << "the next round";
  EXPECT_EQ(m.logs->Lines().size(), 2u);

  m = WithBatch(std::move(m), {view - 1, {Line(3, "web", "of a closed view")}, {}}, &cmd);
  EXPECT_FALSE(cmd);
  m = WithBatch(std::move(m), {view, {Line(4, "web", "after the close")}, {}, true}, &cmd);
  EXPECT_FALSE(cmd);
  EXPECT_EQ(m.logs->Lines().size(), 2u);

  m = WithBatch(std::move(m), {view, {}, base::Error{"connection refused for a"}}, &cmd);
  EXPECT_TRUE(cmd.Function());
  EXPECT_FALSE(m.err);
  const std::string screen = Plain(m);
  EXPECT_NE(screen.find("connection refused for a"), std::string::npos) << screen;
  EXPECT_NE(screen.find("second"), std::string::npos) << screen;

  m = Press(std::move(m), "esc");
  m = WithBatch(std::move(m), {view, {Line(5, "web", "too late")}, {}}, &cmd);
  EXPECT_FALSE(cmd);
  EXPECT_FALSE(m.logs);
}

// The view fills the terminal and follows its size; its first size is the model's.
TEST(LogScreenTest, TheViewTakesTheWindowSize) {
  Model m = Press(Sized(Built(ThreeApps()), 70, 9), "L");
  std::string screen = Plain(m);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 8) << screen;
  m = Sized(std::move(m), 50, 15);
  screen = Plain(m);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 14) << screen;
  EXPECT_NE(screen.find("following"), std::string::npos) << screen;
}

// A poll's error screen while the view is open closes it, follower and all.
TEST(LogScreenTest, TheErrorScreenClosesTheView) {
  Model m = Press(Sized(Built(ThreeApps())), "L");
  const std::shared_ptr<LogFollower> follower = m.log_follower;
  m = Update(std::move(m), ErrorMsg{base::Error{"swarm mode not enabled on a?"}}).first;
  EXPECT_TRUE(follower->Closed());
  EXPECT_FALSE(m.logs);
  EXPECT_EQ(KeyLayer(m), Layer::kError);
}

// The follower's own client: the row's server and stack, with ssh keepalives.
TEST(LogScreenTest, TheFollowerAsksForTheRowsStack) {
  std::vector<config::App> apps = ThreeApps();
  apps[2].env["STACK_NAME"] = "wiki_live";
  const Model m = Built(std::move(apps));
  const LogFollowSettings s = LogFollowFor(m, 2);
  EXPECT_EQ(s.server, "b");
  EXPECT_EQ(s.stack, "wiki_live");
  EXPECT_EQ(s.tail, 200u);
  EXPECT_TRUE(s.connect);
}

}  // namespace
}  // namespace ravlin::dashboard
