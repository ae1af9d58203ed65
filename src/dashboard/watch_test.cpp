// The live view through Update and View, with its messages made here: no server
// is asked and no clock is read (the commands are looked at, not run).
#include "dashboard/watch.h"

#include <gtest/gtest.h>

#include "dashboard/app_table.h"
#include "dashboard/help.h"
#include "dashboard/keys.h"
#include "dashboard/test_model.h"
#include "dashboard/watch_status.h"
#include "server/error_details.h"

namespace ravlin::dashboard {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Built;
using testing::MakeApp;
using testing::Plain;
using testing::Press;

const WatchTime kT0 = WatchTime(std::chrono::hours(24 * 365 * 57));
const std::string kU(kUnknown);

std::vector<config::App> Apps() {
  return {MakeApp("blog.example.org", "a", "wordpress"), MakeApp("chat.example.org", "a", "matrix"),
          MakeApp("wiki.example.com", "b", "wordpress"), MakeApp("docs.example.com", "c", "wiki")};
}

// The message (made from `m` before `m` is moved) handed to Update.
void Deliver(Model& m, Msg msg, Cmd* cmd = nullptr) {
  auto [next, c] = Update(std::move(m), std::move(msg));
  m = std::move(next);
  if (cmd) *cmd = std::move(c);
}
void Key(Model& m, std::string_view key, Cmd* cmd = nullptr) { m = Press(std::move(m), key, cmd); }

Model Watched(int width = 120, int height = 30) {
  Model m = Built(Apps(), width, height);
  Deliver(m, tui::WindowSizeMsg{width, height});
  return m;
}

// The leaves of a command: functions run on threads, delayed messages.
void Leaves(const Cmd& cmd, std::vector<const Cmd*>& out) {
  if (const auto* children = cmd.Children()) {
    for (const auto& c : *children) Leaves(c, out);
  } else if (cmd) {
    out.push_back(&cmd);
  }
}
struct Commands {
  int functions = 0;
  std::vector<std::pair<std::string, milliseconds>> delays;  // key, after
};
Commands Look(const Cmd& cmd) {
  std::vector<const Cmd*> leaves;
  Leaves(cmd, leaves);
  Commands out;
  for (const Cmd* c : leaves) {
    if (c->Function()) ++out.functions;
    if (const auto* d = c->Delayed()) out.delays.emplace_back(d->key, d->after);
  }
  return out;
}

server::ServerStacks Stacks(const std::string& stack, const std::string& version) {
  server::DeployedStack s;
  s.deployed = true;
  s.version = version;
  s.auto_update = "false";
  return {{stack, s}};
}

WatchAnswerMsg Answer(const Model& m, const std::string& server,
                      base::Result<server::ServerStacks> stacks, WatchTime at) {
  return WatchAnswerMsg{m.watch.generation, m.watch.rounds_started, server, std::move(stacks), at};
}

std::vector<std::string> Cells(const Model& m, const std::string& domain) {
  for (const auto& row : m.table.Rows()) {
    if (row->Cell(kDomainColumn) == domain) {
      return {row->cells.begin() + kStatusColumn, row->cells.end()};
    }
  }
  return {};
}

// "w", then the tick its timer makes at kT0: the first round has started.
Model Started(Model m, Cmd* cmd = nullptr) {
  Cmd w;
  m = Press(std::move(m), "w", &w);
  Commands look = Look(w);
  EXPECT_EQ(look.delays,
            (std::vector<std::pair<std::string, milliseconds>>{{"watch-now", milliseconds(0)}}));
  Deliver(m, WatchTickMsg{kT0, m.watch.generation}, cmd);
  return m;
}

TEST(WatchTest, WAsksEveryServerOfEveryAppAndReadsTheCatalogueBeside) {
  Model m = Watched();
  Key(m, "/");
  Key(m, "blog");
  Key(m, "enter");  // one row visible; the watch is of all of them
  Cmd cmd;
  m = Started(std::move(m), &cmd);
  EXPECT_TRUE(m.watch.on);
  EXPECT_EQ(m.watch.servers, (std::vector<std::string>{"a", "b", "c"}));
  Commands look = Look(cmd);
  // Three servers, the cache file's read and the whole read of the catalogue.
  EXPECT_EQ(look.functions, 3 + 2);
  EXPECT_EQ(look.delays,
            (std::vector<std::pair<std::string, milliseconds>>{{"watch-round", seconds(10)}}));
  EXPECT_FALSE(m.polling_status);
  EXPECT_NE(Plain(m).find("ravlin v0.1.0 watching every 10 s · first round… "), std::string::npos)
      << Plain(m);
}

TEST(WatchTest, AnAnswerRewritesEveryRowOfItsServerAndNoOther) {
  Model m = Watched(120, 12);  // a page of two rows
  m = Started(std::move(m));
  Key(m, "j");  // the highlight on the second row
  const size_t highlighted = m.table.Highlighted();
  const int page = m.table.CurrentPage();
  const std::vector<std::string> wiki_before = Cells(m, "wiki.example.com");

  Deliver(m, Answer(m, "a", Stacks("chat_example_org", "2.0.0"), kT0 + seconds(1)));
  EXPECT_EQ(Cells(m, "chat.example.org"),
            (std::vector<std::string>{"deployed", "2.0.0", kU, kU, kU, "false"}));
  // Its other app has no stack there.
  EXPECT_EQ(Cells(m, "blog.example.org"), (std::vector<std::string>{kU, kU, kU, kU, kU, kU}));
  EXPECT_EQ(Cells(m, "wiki.example.com"), wiki_before);
  EXPECT_EQ(m.table.Highlighted(), highlighted);
  EXPECT_EQ(m.table.CurrentPage(), page);
  ASSERT_TRUE(m.statuses);
  EXPECT_TRUE(m.statuses->contains("a"));

  // Rows hidden by the filter take their server's answer too.
  Key(m, "/");
  Key(m, "blog");
  Key(m, "enter");
  Deliver(m, Answer(m, "b", Stacks("wiki_example_com", "1.0.0"), kT0 + seconds(1)));
  EXPECT_EQ(Cells(m, "wiki.example.com")[1], "1.0.0");
}

TEST(WatchTest, AFailingServerMarksItsRowsAndGetsALineUntilItAnswers) {
  Model m = Watched();
  m = Started(std::move(m));
  Deliver(m, Answer(m, "a", Stacks("chat_example_org", "2.0.0"), kT0));
  Deliver(m, Answer(m, "b", Stacks("wiki_example_com", "1.0.0"), kT0));
  Deliver(m, Answer(m, "c", server::ServerStacks(), kT0));
  ASSERT_FALSE(m.watch.round.has_value());

  Deliver(m, WatchTickMsg{kT0 + seconds(10), m.watch.generation});
  const base::Error refused{"ssh: connect to host 127.0.0.1 port 9: Connection refused", 0,
                            base::ErrorKind::kUnavailable, &server::kRefused};
  const base::Error no_swarm{"swarm mode not enabled on b?", 0, base::ErrorKind::kUnavailable,
                             &server::kSwarmInactive};
  Deliver(m, Answer(m, "a", base::Fail(refused), kT0 + seconds(11)));
  Deliver(m, Answer(m, "b", base::Fail(no_swarm), kT0 + seconds(11)));
  // The values stay; the Status cell says what is wrong.
  EXPECT_EQ(Cells(m, "chat.example.org"),
            (std::vector<std::string>{"⚠ refused", "2.0.0", kU, kU, kU, "false"}));
  EXPECT_EQ(Cells(m, "blog.example.org")[0], "⚠ refused");
  EXPECT_EQ(Cells(m, "wiki.example.com"),
            (std::vector<std::string>{"⚠ no swarm", "1.0.0", kU, kU, kU, "false"}));
  const std::string screen = Plain(m);
  // The second round runs (c has not answered): the spinner.
  EXPECT_NE(screen.find("ravlin v0.1.0 watching every 10 s · updated 11 s ago · 2 of 3 servers "
                        "failing ⣾ \n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\n⚠ a: ssh: connect to host 127.0.0.1 port 9: Connection refused\n"
                        "⚠ b: swarm mode not enabled on b?"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("We had some trouble"), std::string::npos);

  Deliver(m, Answer(m, "c", server::ServerStacks(), kT0 + seconds(12)));
  Deliver(m, WatchTickMsg{kT0 + seconds(20), m.watch.generation});
  Deliver(m, Answer(m, "a", Stacks("chat_example_org", "2.1.0"), kT0 + seconds(21)));
  EXPECT_EQ(Cells(m, "chat.example.org")[0], "deployed");
  EXPECT_EQ(Cells(m, "chat.example.org")[1], "2.1.0");
  EXPECT_EQ(Plain(m).find("⚠ a:"), std::string::npos);
  EXPECT_NE(Plain(m).find("⚠ b: swarm"), std::string::npos);
}

TEST(WatchTest, TheStatusLineCountsFromTheEndOfTheLastRound) {
  Model m = Watched();
  m = Started(std::move(m));
  for (const char* s : {"a", "b", "c"}) {
    Deliver(m, Answer(m, s, server::ServerStacks(), kT0 + milliseconds(700)));
  }
  Deliver(m, widgets::SpinnerTickMsg{kT0 + milliseconds(3900), 0, 0});
  const std::string screen = Plain(m);
  // No spinner: no round runs.
  EXPECT_TRUE(screen.ends_with("\nravlin v0.1.0 watching every 10 s · updated 3 s ago")) << screen;

  // Narrow: a shorter form.
  Deliver(m, tui::WindowSizeMsg{40, 30});
  EXPECT_TRUE(Plain(m).ends_with("\nravlin v0.1.0 every 10 s · 3 s ago")) << Plain(m);
}

TEST(WatchTest, PlusAndMinusStepTheIntervalAndMoveTheNextRound) {
  Model m = Watched();
  m = Started(std::move(m));
  Cmd cmd;
  // While the first round still runs, too: its timer was set for 10 s.
  Key(m, "-", &cmd);
  EXPECT_EQ(Look(cmd).delays,
            (std::vector<std::pair<std::string, milliseconds>>{{"watch-round", seconds(5)}}));
  Key(m, "+", &cmd);
  for (const char* s : {"a", "b", "c"}) {
    Deliver(m, Answer(m, s, server::ServerStacks(), kT0 + seconds(1)));
  }
  Key(m, "+", &cmd);
  EXPECT_EQ(m.watch.interval, seconds(30));
  // Due 30 s after the round's start; the model knows the time of the last answer.
  EXPECT_EQ(Look(cmd).delays,
            (std::vector<std::pair<std::string, milliseconds>>{{"watch-round", seconds(29)}}));
  Key(m, "-", &cmd);
  Key(m, "-", &cmd);
  EXPECT_EQ(m.watch.interval, seconds(5));
  EXPECT_EQ(Look(cmd).delays,
            (std::vector<std::pair<std::string, milliseconds>>{{"watch-round", seconds(4)}}));
  for (int i = 0; i < 4; ++i) Key(m, "-");
  EXPECT_EQ(m.watch.interval, seconds(2));
  EXPECT_NE(Plain(m).find("watching every 2 s"), std::string::npos);

  // Not watching: they do nothing.
  Model idle = Press(Watched(), "+", &cmd);
  EXPECT_EQ(idle.watch.interval, seconds(10));
  EXPECT_FALSE(cmd);
}

TEST(WatchTest, SWhileWatchingAsksForARoundNotTheSnapshot) {
  Model m = Watched();
  m = Started(std::move(m));
  Cmd cmd;
  Key(m, "s", &cmd);
  EXPECT_FALSE(m.polling_status);
  EXPECT_EQ(Look(cmd).delays,
            (std::vector<std::pair<std::string, milliseconds>>{{"watch-now", milliseconds(0)}}));
  // The round still runs: the next one starts when it ends.
  Deliver(m, WatchTickMsg{kT0 + seconds(1), m.watch.generation}, &cmd);
  EXPECT_FALSE(cmd);
  EXPECT_TRUE(m.watch.round_due);
  Deliver(m, Answer(m, "a", server::ServerStacks(), kT0 + seconds(2)));
  Deliver(m, Answer(m, "b", server::ServerStacks(), kT0 + seconds(2)));
  Deliver(m, Answer(m, "c", server::ServerStacks(), kT0 + seconds(2)), &cmd);
  EXPECT_EQ(m.watch.rounds_started, 2);
  EXPECT_EQ(Look(cmd).functions, 3);  // the catalogue is not due yet
}

TEST(WatchTest, WatchKeysAreTypedWhileTheFilterHasFocus) {
  Model m = Press(Watched(), "/");
  for (const char* key : {"w", "+", "-"}) {
    Cmd cmd;
    m = Press(std::move(m), key, &cmd);
    EXPECT_FALSE(m.watch.on) << key;
  }
  EXPECT_EQ(m.table.FilterValue(), "w+-");
}

TEST(WatchTest, OffClosesTheConnectionsAndTakesTheMarkersAndLinesAway) {
  Model m = Watched();
  m = Started(std::move(m));
  Deliver(m, Answer(m, "a", Stacks("chat_example_org", "2.0.0"), kT0));
  Deliver(m, Answer(m, "b", server::ServerStacks(), kT0));
  Deliver(m, Answer(m, "c", server::ServerStacks(), kT0));
  Deliver(m, WatchTickMsg{kT0 + seconds(10), m.watch.generation});
  const base::Error timeout{"no answer from a within 15s", 0, base::ErrorKind::kTimeout};
  const base::Error auth{"ssh auth: permission denied for c", 0, base::ErrorKind::kUnauthenticated};
  Deliver(m, Answer(m, "a", base::Fail(timeout), kT0 + seconds(25)));
  Deliver(m, Answer(m, "c", base::Fail(auth), kT0 + seconds(25)));
  EXPECT_EQ(Cells(m, "chat.example.org")[0], "⚠ timeout");
  EXPECT_EQ(Cells(m, "docs.example.com")[0], "⚠ auth");

  Cmd cmd;
  Key(m, "w", &cmd);
  EXPECT_FALSE(m.watch.on);
  EXPECT_EQ(Look(cmd).functions, 1);                       // closing the kept connections
  EXPECT_EQ(Cells(m, "chat.example.org")[0], "deployed");  // its last answer
  EXPECT_EQ(Cells(m, "docs.example.com")[0], kU);          // never answered
  const std::string screen = Plain(m);
  EXPECT_EQ(screen.find("⚠"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("watching"), std::string::npos) << screen;

  // What the old watch still answers changes nothing; a new watch waits for the close.
  const int old = m.watch.generation;
  Deliver(m, WatchAnswerMsg{old, 2, "b", base::Fail(auth), kT0 + seconds(26)});
  EXPECT_EQ(Cells(m, "wiki.example.com")[0], kU);
  Key(m, "w");
  Deliver(m, WatchTickMsg{kT0 + seconds(27), m.watch.generation}, &cmd);
  EXPECT_FALSE(cmd);
  Deliver(m, WatchClosedMsg{}, &cmd);
  EXPECT_EQ(Look(cmd).functions, 3);
  Deliver(m, WatchAnswerMsg{old, 2, "b", base::Fail(auth), kT0 + seconds(28)});
  EXPECT_TRUE(m.watch.failing.empty());
}

TEST(WatchTest, ASnapshotErrorWhileWatchingShowsNoErrorScreen) {
  Model m = Watched();
  Key(m, "s");  // a snapshot poll, then the watch
  ASSERT_TRUE(m.polling_status);
  m = Started(std::move(m));
  Deliver(m, ErrorMsg{base::Error{"swarm mode not enabled on b?"}});
  EXPECT_FALSE(m.err.has_value());
  EXPECT_FALSE(m.polling_status);
  EXPECT_EQ(Plain(m).find("We had some trouble"), std::string::npos);
}

TEST(WatchTest, ANewerCatalogueReadCountsTheUpdatesAgain) {
  Model m = Watched();
  m = Started(std::move(m));
  Deliver(m, Answer(m, "a", Stacks("chat_example_org", "1.0.0"), kT0));
  EXPECT_EQ(Cells(m, "chat.example.org")[2], kU);  // no catalogue yet: not counted
  const int cache = 1, full = 2;                   // as StartRoundAt numbered them
  Deliver(m, WatchCatalogueMsg{full, true, testing::Versions({{"matrix", {"1.0.0", "1.1.0"}}}),
                               false, kT0 + seconds(1)});
  EXPECT_EQ(Cells(m, "chat.example.org")[2], "1");
  // The cache file's read, later than the web's, is older: dropped.
  Deliver(m, WatchCatalogueMsg{cache, false, testing::Versions({{"matrix", {"1.0.0"}}}), false,
                               kT0 + seconds(2)});
  EXPECT_EQ(Cells(m, "chat.example.org")[2], "1");
  // A failed read keeps the counts, and says so below the footer.
  Deliver(m, WatchCatalogueMsg{3, true, base::Fail("recipes.json: parse error"), false,
                               kT0 + seconds(3)});
  EXPECT_EQ(Cells(m, "chat.example.org")[2], "1");
  EXPECT_NE(Plain(m).find("\n⚠ catalogue: recipes.json: parse error"), std::string::npos)
      << Plain(m);
}

TEST(WatchTest, TheHelpListsTheWatchKeys) {
  Model m = Press(Watched(200, 60), "?");
  const std::string screen = Plain(m);
  const Model watching = Press(Watched(), "w");  // "+" and "-" act while watching
  for (const char* key : {"w", "+", "-"}) {
    const KeyAction* action = FindAction(Layer::kTable, key, watching);
    ASSERT_NE(action, nullptr) << key;
    const widgets::Binding* b = &action->binding;
    EXPECT_NE(screen.find(b->keys.front() + "  " + b->help), std::string::npos) << b->help;
  }
}

}  // namespace
}  // namespace ravlin::dashboard
