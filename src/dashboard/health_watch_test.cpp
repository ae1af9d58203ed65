// Health while watching, through Update and View with messages made here: the
// Status cells from the answers' counts, their sort, the detail box's reasons,
// the status line's counts and the alerts ("a"). Every time is handed in.
#include <gtest/gtest.h>

#include "dashboard/alerts.h"
#include "dashboard/app_table.h"
#include "dashboard/details.h"
#include "dashboard/sort.h"
#include "dashboard/test_model.h"
#include "dashboard/watch.h"
#include "dashboard/watch_status.h"
#include "server/error_details.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

using std::chrono::seconds;
using testing::Built;
using testing::MakeApp;
using testing::Plain;
using testing::Press;

const WatchTime kT0 = WatchTime(std::chrono::hours(24 * 365 * 57));
const std::string kU(kUnknown);

std::vector<config::App> Apps() {
  return {MakeApp("blog.example.org", "a", "wordpress"), MakeApp("chat.example.org", "a", "matrix"),
          MakeApp("wiki.example.com", "b", "wordpress"), MakeApp("docs.example.com", "c", "wiki"),
          MakeApp("mail.example.com", "c", "mail")};
}

void Deliver(Model& m, Msg msg, Cmd* cmd = nullptr) {
  auto [next, c] = Update(std::move(m), std::move(msg));
  m = std::move(next);
  if (cmd) *cmd = std::move(c);
}
void Key(Model& m, std::string_view key, Cmd* cmd = nullptr) { m = Press(std::move(m), key, cmd); }

bool Rings(const Cmd& cmd) {
  if (cmd.IsBell()) return true;
  if (const auto* children = cmd.Children()) {
    for (const auto& c : *children) {
      if (Rings(c)) return true;
    }
  }
  return false;
}

struct Counts {
  std::string name;
  std::optional<std::uint64_t> running, desired;
};

// A deployed stack of these services.
server::DeployedStack Stack(const std::vector<Counts>& services) {
  server::DeployedStack s;
  s.deployed = true;
  s.version = "1.0.0";
  s.auto_update = "false";
  for (const auto& c : services) {
    s.services.push_back({c.name, "img", false, c.running, c.desired});
  }
  return s;
}

// "w", its tick at kT0, and the window's size.
Model Watching(int width = 160, int height = 30) {
  Model m = Built(Apps(), width, height);
  Deliver(m, tui::WindowSizeMsg{width, height});
  Key(m, "w");
  Deliver(m, WatchTickMsg{kT0, m.watch.generation});
  return m;
}

// Server `server`'s answer to the round that runs.
WatchAnswerMsg Answer(const Model& m, const std::string& server, server::ServerStacks stacks,
                      WatchTime at, ServerReasons reasons = {}) {
  WatchAnswerMsg a{m.watch.generation, m.watch.rounds_started, server, std::move(stacks), at};
  a.reasons = std::move(reasons);
  return a;
}
WatchAnswerMsg Failed(const Model& m, const std::string& server, WatchTime at) {
  return {
      m.watch.generation, m.watch.rounds_started, server,
      base::Fail(base::Error{"connection refused", 0, base::ErrorKind::kOther, &server::kRefused}),
      at};
}

// Every server's answer to one round; the next round started after it.
struct Round {
  server::ServerStacks a, b, c;
};
void Answers(Model& m, const Round& r, WatchTime at, bool* rang = nullptr) {
  bool any = false;
  for (const auto& [server, stacks] : {std::pair{"a", r.a}, {"b", r.b}, {"c", r.c}}) {
    Cmd cmd;
    Deliver(m, Answer(m, server, stacks, at), &cmd);
    any = any || Rings(cmd);
  }
  if (rang) *rang = any;
}
void NextRound(Model& m, WatchTime at) { Deliver(m, WatchTickMsg{at, m.watch.generation}); }

std::string Cell(const Model& m, const std::string& domain, size_t column = kStatusColumn) {
  for (const auto& row : m.table.Rows()) {
    if (Unmarked(row->Cell(kDomainColumn)) == domain) return std::string(row->Cell(column));
  }
  return "(no row)";
}

std::string Footer(const Model& m) {
  const std::string screen = Plain(m);
  const size_t at = screen.find("ravlin v0.1.0");
  return at == std::string::npos ? "" : screen.substr(at, screen.find('\n', at) - at);
}

const Round kHealthy = {
    {{"blog_example_org", Stack({{"blog_app", 1, 1}, {"blog_db", 2, 2}})},
     {"chat_example_org", Stack({{"chat_app", 0, 0}})}},
    {{"wiki_example_com", Stack({{"wiki_app", 3, 3}})}},
    {{"docs_example_com", Stack({{"docs_app", std::nullopt, std::nullopt}})},
     {"mail_example_com", Stack({{"mail_app", 1, 1}})}},
};

TEST(HealthWatchTest, StatusCellsFromTheCountsAndTheirSort) {
  Model m = Watching();
  Round r = kHealthy;
  r.a["blog_example_org"] = Stack({{"blog_app", 1, 1}, {"blog_db", 0, 2}});  // 1 of 3
  r.b["wiki_example_com"] = Stack({{"wiki_app", 0, 3}});
  Answers(m, r, kT0 + seconds(1));
  const std::map<std::string, std::string> want = {
      {"blog.example.org", "degraded 1/3"}, {"chat.example.org", "deployed 0/0"},
      {"wiki.example.com", "down 0/3"},     {"docs.example.com", "deployed"},  // no counts
      {"mail.example.com", "deployed"},
  };
  for (const auto& [domain, cell] : want) EXPECT_EQ(Cell(m, domain), cell) << domain;
  EXPECT_EQ(Footer(m), "ravlin v0.1.0 watching every 10 s · updated 0 s ago · 1 down · 1 degraded");
  // The first line counts what it always counted.
  EXPECT_EQ(Plain(m).substr(0, Plain(m).find('\n')), "Servers: 3, Apps: 5, Recipes: 4");

  // Status ascending: down, degraded, then the rest by their texts; the marker of a failing
  // server among the rest.
  NextRound(m, kT0 + seconds(10));
  Deliver(m, Failed(m, "c", kT0 + seconds(11)));
  EXPECT_EQ(Cell(m, "mail.example.com"), "⚠ refused");
  for (int i = 0; i <= static_cast<int>(kStatusColumn); ++i) Key(m, "o");
  ASSERT_EQ(m.sort.column, kStatusColumn);
  std::vector<std::string> order;
  for (const auto& app : testing::FilteredApps(m)) order.emplace_back(app.domain);
  EXPECT_EQ(order,
            (std::vector<std::string>{"wiki.example.com", "blog.example.org", "chat.example.org",
                                      "docs.example.com", "mail.example.com"}));
  // The counts after the failing servers; the failing server's rows are not counted.
  EXPECT_NE(Footer(m).find(" · 1 of 3 servers failing · 1 down · 1 degraded"), std::string::npos)
      << Footer(m);
}

// The poll ("s" before "w") keeps its cells: a short stack reads "deployed" there.
TEST(HealthWatchTest, ThePollKeepsItsCells) {
  Model m = Built(Apps(), 160, 30);
  AppsDeployStatusMsg poll;
  poll.statuses["a"] = {{"blog_example_org", Stack({{"blog_app", 0, 2}})}};
  poll.app_ids = {0, 1};
  Deliver(m, std::move(poll));
  EXPECT_EQ(Cell(m, "blog.example.org"), "deployed");
}

// The detail box: for each short service of the row's stack, its newest task's state and age,
// the newest error and the failures in 15 min; wrapped, so that a long error is whole.
TEST(HealthWatchTest, TheDetailBoxSaysWhyAServiceFallsShort) {
  Model m = Watching(70, 40);
  ServerReasons why;
  why.asked = true;
  why.reasons["blog_db"] = {.tasks = 5,
                            .state = "rejected",
                            .age = seconds(4),
                            .error = "No such image: registry.invalid/app:1",
                            .recent_failures = 12};
  server::ServerStacks a = kHealthy.a;
  a["blog_example_org"] = Stack({{"blog_app", 1, 1}, {"blog_db", 0, 2}, {"blog_web", 0, 1}});
  Deliver(m, Answer(m, "a", a, kT0 + seconds(1), why));
  const size_t blog = 0;
  std::vector<DetailLine> lines = detail::DetailLines(m, blog, 50);
  std::vector<DetailLine> reasons;
  bool at = false;
  for (const auto& l : lines) {
    at = at || l.label == "Why";
    if (at) reasons.push_back(l);
  }
  EXPECT_EQ(reasons, (std::vector<DetailLine>{
                         {"Why", "blog_db: rejected 4 s ago · No such image:"},
                         {"", "registry.invalid/app:1 · 12 failed in 15 min"},
                         {"", "blog_web: no task listed"},
                     }));
  // A task list that failed says so; a healthy stack gets no line.
  why = {.asked = true, .reasons = {}, .failure = base::Error{"Error response from daemon: no"}};
  NextRound(m, kT0 + seconds(10));
  Deliver(m, Answer(m, "a", a, kT0 + seconds(11), why));
  lines = detail::DetailLines(m, blog, 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      DetailLine{"Why",
                                 "blog_db: the task list failed: Error response from "
                                 "daemon: no"}),
            lines.end());
  for (const auto& l : detail::DetailLines(m, 1, 0)) EXPECT_NE(l.label, "Why");
  EXPECT_EQ(m.watch.task_requests, 2u);
}

TEST(HealthWatchTest, AlertsRingOncePerRoundAndMarkTheTurnedRows) {
  Model m = Watching();
  EXPECT_EQ(Footer(m).find("alerts"), std::string::npos);
  Key(m, "a");
  EXPECT_TRUE(m.alerts.on);
  EXPECT_NE(Footer(m).find(" · alerts on"), std::string::npos) << Footer(m);

  // The first round rings for nothing, whatever it finds short.
  Round first = kHealthy;
  first.b["wiki_example_com"] = Stack({{"wiki_app", 1, 3}});
  bool rang = true;
  Answers(m, first, kT0 + seconds(1), &rang);
  EXPECT_FALSE(rang);

  // Deployed to down and to degraded, in one round: one bell, both rows marked; the row that
  // was degraded already, and the one scaled to zero and still so, are not.
  NextRound(m, kT0 + seconds(10));
  Round second = first;
  second.a["blog_example_org"] = Stack({{"blog_app", 0, 1}, {"blog_db", 0, 2}});
  second.c["mail_example_com"] = Stack({{"mail_app", 1, 2}});
  second.b["wiki_example_com"] = Stack({{"wiki_app", 0, 3}});
  Cmd cmd;
  Deliver(m, Answer(m, "a", second.a, kT0 + seconds(11)), &cmd);
  EXPECT_TRUE(Rings(cmd));
  Deliver(m, Answer(m, "b", second.b, kT0 + seconds(11)), &cmd);
  EXPECT_FALSE(Rings(cmd));
  Deliver(m, Answer(m, "c", second.c, kT0 + seconds(11)), &cmd);
  EXPECT_FALSE(Rings(cmd));  // the round has rung
  EXPECT_EQ(Cell(m, "blog.example.org", kDomainColumn), "● blog.example.org");
  EXPECT_EQ(Cell(m, "mail.example.com", kDomainColumn), "● mail.example.com");
  EXPECT_EQ(Cell(m, "wiki.example.com", kDomainColumn), "wiki.example.com");
  EXPECT_EQ(Cell(m, "chat.example.org", kDomainColumn), "chat.example.org");
  EXPECT_EQ(m.alerts.marked, (std::vector<size_t>{0, 4}));

  // A server that stops answering rings the next round, and marks its rows; failing on,
  // it rings no more.
  NextRound(m, kT0 + seconds(20));
  Deliver(m, Answer(m, "a", second.a, kT0 + seconds(21)), &cmd);
  EXPECT_FALSE(Rings(cmd));  // still down: no news
  Deliver(m, Failed(m, "b", kT0 + seconds(21)), &cmd);
  EXPECT_TRUE(Rings(cmd));
  EXPECT_EQ(Cell(m, "wiki.example.com", kDomainColumn), "● wiki.example.com");
  Deliver(m, Answer(m, "c", second.c, kT0 + seconds(21)));
  NextRound(m, kT0 + seconds(30));
  Deliver(m, Failed(m, "b", kT0 + seconds(31)), &cmd);
  EXPECT_FALSE(Rings(cmd));

  // The highlight onto a marked row takes its mark; "a" takes the others.
  Key(m, "j");  // the second row: chat, unmarked
  EXPECT_EQ(m.alerts.marked, (std::vector<size_t>{0, 2, 4}));
  Key(m, "k");  // back onto blog
  EXPECT_EQ(Cell(m, "blog.example.org", kDomainColumn), "blog.example.org");
  EXPECT_EQ(m.alerts.marked, (std::vector<size_t>{2, 4}));
  Key(m, "a");
  EXPECT_FALSE(m.alerts.on);
  EXPECT_TRUE(m.alerts.marked.empty());
  EXPECT_EQ(Cell(m, "mail.example.com", kDomainColumn), "mail.example.com");
  EXPECT_EQ(Footer(m).find("alerts"), std::string::npos);
}

// With alerts off nothing rings; "a" does nothing while not watching.
TEST(HealthWatchTest, NothingRingsWithAlertsOff) {
  Model m = Built(Apps(), 160, 30);
  Key(m, "a");
  EXPECT_FALSE(m.alerts.on);
  m = Watching();
  Answers(m, kHealthy, kT0 + seconds(1));
  NextRound(m, kT0 + seconds(10));
  Round worse = kHealthy;
  worse.a["blog_example_org"] = Stack({{"blog_app", 0, 1}});
  bool rang = true;
  Answers(m, worse, kT0 + seconds(11), &rang);
  EXPECT_FALSE(rang);
  EXPECT_TRUE(m.alerts.marked.empty());
}

TEST(HealthWatchTest, StatusLineFormsWithCountsAndAlerts) {
  WatchStatus s;
  s.interval = seconds(10);
  s.ago = seconds(3);
  s.failing = 2;
  s.servers = 16;
  s.down = 1;
  s.degraded = 2;
  s.alerts = true;
  const std::vector<std::string> forms = {
      " watching every 10 s · updated 3 s ago · 2 of 16 servers failing · 1 down · 2 degraded · "
      "alerts on",
      " watching every 10 s · 3 s ago · 2 of 16 failing · 1 down · 2 degraded · alerts on",
      " every 10 s · 3 s ago · 2/16 failing · alerts on",
      " 10 s · 3 s · 2/16 ⚠ 🔔",
  };
  for (const auto& form : forms) {
    EXPECT_EQ(WatchStatusText(s, tui::StringWidth(form)), form);
  }
  s.degraded = 0;
  s.alerts = false;
  EXPECT_EQ(WatchStatusText(s, -1),
            " watching every 10 s · updated 3 s ago · 2 of 16 servers failing · 1 down");
  EXPECT_EQ(DialledLine(0, 16, 64, 0), "");
  EXPECT_EQ(DialledLine(236, 300, 64, 0),
            "236 of 300 servers dialled each round (64 connections kept)");
  EXPECT_EQ(DialledLine(236, 300, 64, 12), "236 of 300 …");
}

// The pool's figures from the answer: the line below the footer while some are dialled.
TEST(HealthWatchTest, ALineSaysHowManyServersAreDialledEachRound) {
  Model m = Watching();
  WatchAnswerMsg a = Answer(m, "a", kHealthy.a, kT0 + seconds(1));
  a.unkept = 2;
  a.kept_bound = 1;
  Deliver(m, std::move(a));
  const std::string screen = Plain(m);
  const size_t footer = screen.find("ravlin v0.1.0");
  ASSERT_NE(footer, std::string::npos);
  EXPECT_EQ(screen.substr(screen.find('\n', footer) + 1),
            "2 of 3 servers dialled each round (1 connection kept)");
}

}  // namespace
}  // namespace ravlin::dashboard
