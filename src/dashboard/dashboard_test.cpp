#include "dashboard/dashboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.h"
#include "dashboard/app_table.h"
#include "dashboard/counts.h"
#include "dashboard/test_model.h"
#include "tui/program.h"
#include "tui/renderer.h"
#include "tui/style.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

using testing::Built;
using testing::MakeApp;
using testing::Plain;
using testing::Press;
using testing::ThreeApps;
using testing::Versions;

// The model with the counts line that counting the visible apps' records gives.
Model CountedFromRecords(Model m) {
  std::vector<config::AppView> visible = testing::FilteredApps(m);
  AppGroups counts = GroupApps(visible);
  m.num_filtered_apps = static_cast<int>(visible.size());
  m.num_filtered_servers = counts.num_servers;
  m.num_filtered_recipes = counts.num_recipes;
  return m;
}

TEST(DashboardTest, StartingScreenBeforeTableIsBuilt) {
  Model m = InitialModel(ThreeApps());
  EXPECT_EQ(View(m), "Servers: 2, Apps: 3, Recipes: 2\n\nravlin v0.1.0");
  // Keys reach a table without columns and do nothing there.
  m = Press(std::move(m), "j");
  EXPECT_EQ(View(m), "Servers: 2, Apps: 3, Recipes: 2\n\nravlin v0.1.0");
}

// clang-format off
TEST(DashboardTest, ThreeAppTableAtSmallWidth) {
  Model m = Built(ThreeApps(), 60, 12);
  EXPECT_EQ(Plain(m),
            "Servers: 2, Apps: 3, Recipes: 2\n"
            "┏━━━━━━━┳━━━━┳━━━━┳━━━━┳━━━━━━━┳━━━━━━━┳━━━━┳━━━━━━━┳━━━━━━┓\n"
            "┃Domain ┃Ser…┃Rec…┃Sta…┃Version┃Updates┃Cha…┃Chaos …┃Auto-…┃\n"
            "┣━━━━━━━╋━━━━╋━━━━╋━━━━╋━━━━━━━╋━━━━━━━╋━━━━╋━━━━━━━╋━━━━━━┫\n"
            "┃blog.e…┃a   ┃wor…┃🤷  ┃🤷     ┃🤷     ┃🤷  ┃🤷     ┃🤷    ┃\n"
            "┃chat.e…┃a   ┃mat…┃🤷  ┃🤷     ┃🤷     ┃🤷  ┃🤷     ┃🤷    ┃\n"
            "┣━━━━━━━┻━━━━┻━━━━┻━━━━┻━━━━━━━┻━━━━━━━┻━━━━┻━━━━━━━┻━━━━━━┫\n"
            "┃                                                       1/2┃\n"
            "┗━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┛\n"
            "ravlin v0.1.0");
}
// clang-format on

TEST(DashboardTest, QuitAndPollKeys) {
  struct Case {
    std::string key;
    bool quits;
    bool polls;
  };
  const Case cases[] = {
      {"q", true, false},      {"s", false, true},       {"alt+q", false, false},
      {"alt+s", false, false}, {"Q", false, false},      {"qq", false, false},
      {"ss", false, false},    {"ctrl+c", false, false}, {"S", false, false},
  };
  for (const auto& c : cases) {
    Cmd cmd;
    Model m = Press(Built(ThreeApps()), c.key, &cmd);
    EXPECT_EQ(cmd.IsQuit(), c.quits) << c.key;
    EXPECT_EQ(m.polling_status, c.polls) << c.key;
    // The poll itself (servers, catalogue) is not run here.
    EXPECT_EQ(static_cast<bool>(cmd.Function()), c.polls) << c.key;
  }
}

TEST(DashboardTest, QuitsWhileFilterHasFocusAndSIsTyped) {
  Cmd cmd;
  Model m = Press(Built(ThreeApps()), "/");
  m = Press(std::move(m), "s", &cmd);
  EXPECT_FALSE(m.polling_status);
  EXPECT_EQ(m.table.FilterValue(), "s");
  m = Press(std::move(m), "q", &cmd);
  EXPECT_TRUE(cmd.IsQuit());  // the program ends: q never shows in the filter
}

TEST(DashboardTest, CountsFollowTheFilterAtTheNextKeyPress) {
  Model m = Press(Built(ThreeApps()), "f");
  m = Press(std::move(m), "WORD");
  EXPECT_EQ(m.table.VisibleIndices().size(), 2u);
  EXPECT_TRUE(Plain(m).starts_with("Servers: 2, Apps: 2, Recipes: 1\n")) << Plain(m);
  // Counting from the app records gives the same.
  EXPECT_EQ(View(CountedFromRecords(m)), View(m));
  m = Press(std::move(m), ".com");
  EXPECT_TRUE(Plain(m).starts_with("Servers: 0, Apps: 0, Recipes: 0\n")) << Plain(m);
  m = Press(std::move(m), "esc");
  m = Press(std::move(m), "esc");
  EXPECT_EQ(m.table.FilterValue(), "");
  EXPECT_TRUE(Plain(m).starts_with("Servers: 2, Apps: 3, Recipes: 2\n")) << Plain(m);
  EXPECT_EQ(testing::FilteredApps(m).size(), 3u);
}

// Counting from the apps' groups (with its short cuts) gives what counting
// the visible apps' records gives.
TEST(DashboardTest, CountsFromGroupsMatchCountsFromRecords) {
  std::vector<config::App> apps;
  for (int i = 0; i < 200; ++i) {
    apps.push_back(MakeApp("app" + std::to_string(i) + ".example.org",
                           "srv" + std::to_string(i % 7), "recipe" + std::to_string(i % 5)));
  }
  Model m = Press(Built(apps), "/");
  for (const char* text : {"app1", "srv3", "recipe", "9", "srv", ".org", "none", "app19", "e4"}) {
    m = Press(std::move(m), "ctrl+u");
    m = Press(std::move(m), text);
    Model by_records = CountedFromRecords(m);
    EXPECT_EQ(m.num_filtered_apps, by_records.num_filtered_apps) << text;
    EXPECT_EQ(m.num_filtered_servers, by_records.num_filtered_servers) << text;
    EXPECT_EQ(m.num_filtered_recipes, by_records.num_filtered_recipes) << text;
  }
  EXPECT_EQ(m.num_filtered_apps, 40);  // "e4": recipe4
  EXPECT_EQ(m.num_filtered_servers, 7);
  EXPECT_EQ(m.num_filtered_recipes, 1);
}

TEST(DashboardTest, StatusResultFillsVisibleRowsOnly) {
  Model m = Built(ThreeApps());
  // Hide the wiki, then poll: only blog and chat are visible.
  m = Press(std::move(m), "/");
  m = Press(std::move(m), "example.org");
  m = Press(std::move(m), "enter");
  ASSERT_EQ(testing::FilteredApps(m).size(), 2u);
  widgets::Row chat = *m.table.Rows()[1];
  FillAbsentCells(chat, (*m.apps)[chat.id]);
  chat.cells[kUpdatesColumn] = "3";
  m.table.ReplaceRows({{1, std::move(chat)}});

  server::AppStatuses statuses = {
      {"a",
       {{"blog_example_org",
         {.deployed = true,
          .version = "1.2.0+5.4",
          .chaos = "false",
          .chaos_version = "",
          .auto_update = "false"}}}},
      {"b", {{"wiki_example_com", {.deployed = true, .version = "9.9.9"}}}},
  };
  // The poll answers for blog and chat; two of the catalogue's versions are newer than blog's.
  const AppsDeployStatusMsg result{
      statuses, {0, 1}, Versions({{"wordpress", {"1.2.0+5.4", "1.3.0", "2.0.0"}}})};
  m = Update(std::move(m), result).first;
  auto text = [&](size_t row, AppColumn column) {
    return m.table.Text(*m.table.Rows()[row], column);
  };

  EXPECT_EQ(text(0, kStatusColumn), "deployed");
  EXPECT_EQ(text(0, kVersionColumn), "1.2.0+5.4");
  EXPECT_EQ(text(0, kUpdatesColumn), "2");
  EXPECT_EQ(text(0, kChaosColumn), "false");
  EXPECT_EQ(text(0, kChaosVersionColumn), "🤷");
  EXPECT_EQ(text(0, kAutoUpdateColumn), "false");
  // Absent stack: unknown everywhere but Updates, which keeps its value.
  for (AppColumn column :
       {kStatusColumn, kVersionColumn, kChaosColumn, kChaosVersionColumn, kAutoUpdateColumn}) {
    EXPECT_EQ(text(1, column), "🤷") << column;
  }
  EXPECT_EQ(text(1, kUpdatesColumn), "3");
  // Hidden when the result arrived: unchanged, also after the filter is cleared.
  m = Press(std::move(m), "esc");
  EXPECT_EQ(text(2, kStatusColumn), "🤷");
  EXPECT_EQ(text(2, kVersionColumn), "🤷");

  // A version without an updates text gives an empty Updates cell.
  m = Update(std::move(m), result).first;
  EXPECT_EQ(text(2, kVersionColumn), "9.9.9");
  EXPECT_EQ(text(2, kUpdatesColumn), "");
}

TEST(DashboardTest, StatusResultLeavesEarlierModelsAsTheyWere) {
  const Model kept = Built(ThreeApps());
  const std::string before = View(kept);
  server::AppStatuses statuses = {
      {"a", {{"blog_example_org", {.deployed = true, .version = "1.2.0+5.4"}}}},
      {"b", {{"wiki_example_com", {.deployed = true, .version = "9.9.9", .auto_update = "true"}}}},
  };
  Model m = Update(kept, AppsDeployStatusMsg{statuses}).first;
  EXPECT_EQ(m.table.Rows()[0]->Cell(kStatusColumn), "deployed");
  EXPECT_EQ(m.table.Rows()[2]->Cell(kAutoUpdateColumn), "true");
  for (const auto& row : kept.table.Rows()) {
    for (size_t c = kStatusColumn; c < kAppColumns; ++c)
      EXPECT_EQ(kept.table.Text(*row, c), kUnknown) << c;
  }
  EXPECT_EQ(View(kept), before);
  EXPECT_NE(View(m), before);
}

// Apps on two servers whose stacks share a name take each their own server's stack.
TEST(DashboardTest, StatusResultRowsTakeTheirOwnServersStack) {
  std::vector<config::App> apps = ThreeApps();
  apps[2].env["STACK_NAME"] = "blog_example_org";  // wiki, on b, runs under blog's stack name
  Model m = Built(apps);
  const AppsDeployStatusMsg result{
      {{"a", {{"blog_example_org", {.deployed = true, .version = "1.2.0", .auto_update = "x"}}}},
       {"b", {{"blog_example_org", {.deployed = true, .version = "2.0.0", .auto_update = "y"}}}}},
      {0, 1, 2},
      Versions({{"wordpress", {"1.2.0", "2.0.0"}}})};
  m = Update(std::move(m), result).first;
  auto text = [&](size_t row, AppColumn column) {
    return m.table.Text(*m.table.Rows()[row], column);
  };
  EXPECT_EQ(text(0, kVersionColumn), "1.2.0");
  EXPECT_EQ(text(0, kUpdatesColumn), "1");
  EXPECT_EQ(text(0, kAutoUpdateColumn), "x");
  EXPECT_EQ(text(2, kVersionColumn), "2.0.0");
  EXPECT_EQ(text(2, kUpdatesColumn), "✅");
  EXPECT_EQ(text(2, kAutoUpdateColumn), "y");
  EXPECT_EQ(text(1, kStatusColumn), "🤷");  // chat: no such stack on a
}

// The model keeps each server's newest answer and the newest catalogue read.
TEST(DashboardTest, StatusResultsKeptPerServer) {
  Model m = Built(ThreeApps());
  EXPECT_EQ(m.statuses, nullptr);
  EXPECT_EQ(m.catalogue, nullptr);
  const server::DeployedStack v1{.deployed = true, .version = "1"};
  const server::DeployedStack v2{.deployed = true, .version = "2"};
  auto first = Versions({{"wordpress", {"1"}}});
  m = Update(std::move(m), AppsDeployStatusMsg{{{"a", {{"x", v1}}}, {"b", {{"y", v1}}}}, {}, first})
          .first;
  const auto kept = m.statuses;
  m = Update(std::move(m), AppsDeployStatusMsg{{{"a", {{"z", v2}}}, {"c", {}}}, {}, nullptr}).first;
  ASSERT_NE(m.statuses, nullptr);
  EXPECT_EQ(*m.statuses, (server::AppStatuses{{"a", {{"z", v2}}}, {"b", {{"y", v1}}}, {"c", {}}}));
  EXPECT_EQ(m.catalogue, first);  // a result without a catalogue read keeps the last one
  // What an earlier copy of the model holds stays as it was.
  EXPECT_EQ(*kept, (server::AppStatuses{{"a", {{"x", v1}}}, {"b", {{"y", v1}}}}));
  auto second = Versions({});
  m = Update(std::move(m), AppsDeployStatusMsg{{}, {}, second}).first;
  EXPECT_EQ(m.catalogue, second);
}

// The table names each row's app by its id, not by where the row stands.
TEST(DashboardTest, FilteredAppsAndCountsFollowTheRowIds) {
  Model m = Built(ThreeApps());
  std::vector<widgets::Row> rows;
  for (size_t id : {2, 0, 1}) {
    const config::AppView& app = (*m.apps)[id];
    rows.push_back({id, {app.domain, app.server, app.recipe}});
  }
  m.table.SetRows(std::move(rows));
  m = Press(std::move(m), "/");
  m = Press(std::move(m), "o");
  std::vector<std::string> names;
  for (const auto& app : testing::FilteredApps(m)) names.emplace_back(app.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"wiki.example.com", "blog.example.org", "chat.example.org"}));
  m = Press(std::move(m), "rg");
  names.clear();
  for (const auto& app : testing::FilteredApps(m)) names.emplace_back(app.name);
  EXPECT_EQ(names, (std::vector<std::string>{"blog.example.org", "chat.example.org"}));
  EXPECT_TRUE(Plain(m).starts_with("Servers: 1, Apps: 2, Recipes: 2\n")) << Plain(m);
  EXPECT_EQ(View(CountedFromRecords(m)), View(m));
}

TEST(DashboardTest, PollingLineAndTwoPolls) {
  Cmd first, second;
  Model m = Press(Built(ThreeApps()), "s", &first);
  m = Press(std::move(m), "s", &second);
  ASSERT_TRUE(first.Function() && second.Function());
  EXPECT_TRUE(Plain(m).ends_with("\nravlin v0.1.0 ⣾  querying app status...")) << Plain(m);
  m.spinner.SetFrame(99);
  EXPECT_TRUE(View(m).ends_with("\nravlin v0.1.0 (error) querying app status..."));
  m = Update(std::move(m), AppsDeployStatusMsg{}).first;
  EXPECT_FALSE(m.polling_status);
  EXPECT_TRUE(Plain(m).ends_with("\nravlin v0.1.0"));
}

TEST(DashboardTest, ErrorScreenStaysForGood) {
  Model m = Press(Built(ThreeApps()), "s");
  m = Update(std::move(m), ErrorMsg{base::Error{"swarm mode not enabled on a?"}}).first;
  EXPECT_TRUE(m.polling_status);
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
  m = Update(std::move(m), AppsDeployStatusMsg{}).first;
  m = Press(std::move(m), "j");
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
  Cmd cmd;
  m = Press(std::move(m), "q", &cmd);
  EXPECT_TRUE(cmd.IsQuit());
}

TEST(DashboardTest, ErrorScreenCannotSendEscapeSequences) {
  // ssh's standard error and the Engine's answers reach the error text as they came.
  Model m = Update(Built(ThreeApps()),
                   ErrorMsg{base::Error{"stderr=boom\r\n\x1b]52;c;aGk=\x07\x1b[2J\rdone\tnow"
                                        "\xc2\x9b\n"}})
                .first;
  EXPECT_EQ(View(m),
            "\nWe had some trouble: stderr=boom\n\uFFFD]52;c;aGk=\uFFFD\uFFFD[2J\uFFFDdone\uFFFDnow"
            "\uFFFD\n\n\n");
  // ssh's "\r\n" is a line break: the frame is the one its lines give.
  tui::Renderer split, kept;
  split.Resize(100, 30);
  kept.Resize(100, 30);
  EXPECT_EQ(split.Frame(View(m)),
            kept.Frame("\nWe had some trouble: stderr=boom\r\n\uFFFD]52;c;aGk=\uFFFD\uFFFD[2J"
                       "\uFFFDdone\uFFFDnow\uFFFD\n\n\n"));
}

// What a poll gives when a server's ssh port refuses connections.
const std::string kRefused =
    "error during connect: Get \"http://docker.invalid/v1.24/info\": command [ssh -o "
    "ConnectTimeout=5 -l root -p 25057 -- 127.0.0.1 docker system dial-stdio] has exited with "
    "exit status 255, please make sure the URL is valid, and Docker 18.09 or later is installed "
    "on the remote host: stderr=ssh: connect to host 127.0.0.1 port 25057: Connection refused";

// clang-format off
TEST(DashboardTest, ErrorScreenWrapsAtTheWidthAndRewrapsOnResize) {
  struct Case {
    int width;
    std::string screen;
  };
  const Case cases[] = {
      {200,
       "\nWe had some trouble: error during connect: Get \"http://docker.invalid/v1.24/info\": "
       "command [ssh -o ConnectTimeout=5 -l root -p 25057 -- 127.0.0.1 docker system dial-stdio] "
       "has exited with exit status\n"
       "255, please make sure the URL is valid, and Docker 18.09 or later is installed on the "
       "remote host: stderr=ssh: connect to host 127.0.0.1 port 25057: Connection refused\n\n"},
      {100,
       "\nWe had some trouble: error during connect: Get \"http://docker.invalid/v1.24/info\": command [ssh -o\n"
       "ConnectTimeout=5 -l root -p 25057 -- 127.0.0.1 docker system dial-stdio] has exited with exit status\n"
       "255, please make sure the URL is valid, and Docker 18.09 or later is installed on the remote host:\n"
       "stderr=ssh: connect to host 127.0.0.1 port 25057: Connection refused\n\n"},
      {40,
       "\nWe had some trouble: error during\n"
       "connect: Get\n"
       "\"http://docker.invalid/v1.24/info\":\n"
       "command [ssh -o ConnectTimeout=5 -l root\n"
       "-p 25057 -- 127.0.0.1 docker system\n"
       "dial-stdio] has exited with exit status\n"
       "255, please make sure the URL is valid,\n"
       "and Docker 18.09 or later is installed\n"
       "on the remote host: stderr=ssh: connect\n"
       "to host 127.0.0.1 port 25057: Connection\n"
       "refused\n\n"},
      // Unknown width: the text as it is.
      {0, "\nWe had some trouble: " + kRefused + "\n\n"},
  };
  Model m = Update(Built(ThreeApps()), ErrorMsg{base::Error{kRefused}}).first;
  for (const Case& c : cases) {  // one model, resized from case to case
    m = Update(std::move(m), tui::WindowSizeMsg{c.width, 30}).first;
    EXPECT_EQ(View(m), c.screen) << c.width;
  }
}
// clang-format on

TEST(DashboardTest, WrappedErrorScreenStillCannotSendEscapeSequences) {
  Model m = Update(Built(ThreeApps()), tui::WindowSizeMsg{12, 30}).first;
  m = Update(std::move(m),
             ErrorMsg{base::Error{"stderr=boom\r\n\x1b]52;c;aGk=\x07\x1b[2J 🤷\xff\xc3(done"}})
          .first;
  EXPECT_EQ(View(m),
            "\nWe had some\ntrouble:\nstderr=boom\n\uFFFD]52;c;aGk=\uFFFD\n\uFFFD[2J\n"
            "🤷\uFFFD\uFFFD(done\n\n");
}

TEST(DashboardTest, WindowSizeSetsWidthsAndPageSize) {
  std::vector<config::App> apps;
  for (int i = 0; i < 45; ++i) apps.push_back(MakeApp("app" + std::to_string(i), "s", "r"));
  Model m = Built(apps, 100, 30);
  EXPECT_EQ(m.table.PageSize(), 20);
  EXPECT_EQ(m.table.MaxPages(), 3);
  for (int i = 0; i < 3; ++i) m = Press(std::move(m), "ctrl+d");
  EXPECT_EQ(m.table.CurrentPage(), 1);

  struct Case {
    int width, height, page_size;
  };
  for (const Case& c : {Case{22, 25, 15}, Case{100, 10, 0}, Case{80, 9, 1}, Case{1, 1, 1}}) {
    m = Update(std::move(m), tui::WindowSizeMsg{c.width, c.height}).first;
    EXPECT_EQ(m.table.PageSize(), c.page_size) << c.height;
  }
  m = Update(std::move(m), tui::WindowSizeMsg{22, 25}).first;
  EXPECT_EQ(m.table.ColumnWidths(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 4}));
}

TEST(DashboardTest, SpinnerTicksAdvanceAndScheduleTheNext) {
  Model m = Built(ThreeApps());
  // The first tick answers at once; each tick schedules the next on the loop's
  // timer queue, on no thread of its own.
  auto start = Init(m);
  ASSERT_NE(start.Delayed(), nullptr);
  EXPECT_FALSE(start.Function());
  EXPECT_EQ(start.Delayed()->after, std::chrono::milliseconds(0));
  Msg tick = start.Delayed()->make(std::chrono::system_clock::now());
  ASSERT_TRUE(std::holds_alternative<widgets::SpinnerTickMsg>(tick));
  auto [next, cmd] = Update(std::move(m), tick);
  EXPECT_EQ(next.spinner.Frame(), 1u);
  EXPECT_TRUE(cmd);
  ASSERT_NE(cmd.Delayed(), nullptr);
  EXPECT_EQ(cmd.Delayed()->after, std::chrono::milliseconds(100));
}

TEST(DashboardTest, OddValuesNeverWidenTheBox) {
  std::vector<config::App> apps = {
      MakeApp("日本語のドメイン.example.org", "サーバー", "wordpress"),
      MakeApp("🤷✅🤷✅.example.org", "a", "🤷"),
      MakeApp(std::string(5000, 'x') + ".example.org", std::string(300, 's'), "r"),
      MakeApp("bad\xff\xc3(utf8.example.org", "\xe2\x82", "line\nbreak"),
      MakeApp("e\u0301\u0301combining", "tab\there", "\x1b]0;title\x07"),
  };
  Model m = Built(apps);
  m = Press(std::move(m), "s");  // the status line too
  for (int width = 1; width <= 240; ++width) {
    for (int height : {1, 9, 10, 14}) {
      m = Update(std::move(m), tui::WindowSizeMsg{width, height}).first;
      std::string view = View(m);
      ASSERT_EQ(view.find("\x1b]"), std::string::npos);
      size_t top = view.find("┏"), bottom = view.find("┛");
      ASSERT_NE(top, std::string::npos);
      std::string box = view.substr(top, bottom + std::string("┛").size() - top);
      for (size_t start = 0; start <= box.size();) {
        size_t end = std::min(box.find('\n', start), box.size());
        ASSERT_EQ(tui::StringWidth(box.substr(start, end - start)), std::max(width, 19))
            << width << "x" << height << ": " << box.substr(start, end - start);
        start = end + 1;
      }
    }
  }
}

// The loop measures standard input once; the table is built for that size.
TEST(DashboardTest, TableIsBuiltForTheSizeMeasuredOnStandardInput) {
  Model m = InitialModel(ThreeApps());
  auto [next, cmd] = Update(std::move(m), tui::InputSizeMsg{tui::WindowSizeMsg{100, 30}});
  EXPECT_TRUE(next.table.Columns().empty());  // built on a command's thread, not in Update
  ASSERT_TRUE(cmd.Function());
  Msg msg = cmd.Function()();
  ASSERT_TRUE(std::holds_alternative<InitTableMsg>(msg));
  const auto& table = std::get<InitTableMsg>(msg).table;
  EXPECT_EQ(table.ColumnWidths(), (std::vector<int>{13, 7, 7, 7, 13, 13, 7, 13, 10}));
  EXPECT_EQ(table.PageSize(), 20);
  EXPECT_EQ(table.Rows().size(), 3u);
  next = Update(std::move(next), std::move(msg)).first;
  EXPECT_EQ(next.table.Rows().size(), 3u);
}

TEST(DashboardTest, StandardInputNotATerminalAsksForTheFatalExit) {
  base::Error not_a_terminal = base::ErrnoOnly(ENOTTY);
  auto [next, cmd] = Update(Built(ThreeApps()), tui::InputSizeMsg{std::unexpected(not_a_terminal)});
  ASSERT_NE(cmd.FatalMessage(), nullptr);
  EXPECT_EQ(*cmd.FatalMessage(), "inappropriate ioctl for device");
}

// The whole road: the loop measures standard input, Update asks for the fatal
// end, the loop restores the terminal, writes the line and gives status 1.
TEST(DashboardDeathTest, RunningWithoutTerminalOnStandardInputIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        std::exit(tui::RunWith<Msg>(InitialModel(ThreeApps()), Init, Update, View,
                                    tui::ProgramOptions{.input_fd = 0, .output_fd = null})
                      .value_or(99));
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} inappropriate ioctl for device\n$");
}

Model Sized(std::vector<config::App> apps, int width, int height) {
  return Update(Built(std::move(apps), width, height), tui::WindowSizeMsg{width, height}).first;
}

Model Logged(Model m, const std::vector<std::string>& lines) {
  for (const auto& line : lines) m = Update(std::move(m), LogLineMsg{line + "\n"}).first;
  return m;
}

// What the view draws below the version footer's line.
std::string BelowFooter(const Model& m) {
  std::string view = View(m);
  size_t footer = view.find(kVersionFooter);
  size_t end = view.find('\n', footer);
  return end == std::string::npos ? "" : view.substr(end);
}

// Log lines go below the footer, newest last, in the rows the screen has left;
// the counts line, the table and the footer stay as they were.
TEST(DashboardTest, LogLinesBelowTheFooterWithinTheScreen) {
  const std::string l1 = "ERRO[0015] first", l2 = "ERRO[0015] second", l3 = "WARN[0016] third";
  struct Case {
    const char* name;
    int width, height;
    std::vector<std::string> lines;
    std::string want;  // below the footer
  } cases[] = {
      {"none logged", 100, 30, {}, ""},
      {"room for all", 100, 30, {l1, l2, l3}, "\n" + l1 + "\n" + l2 + "\n" + l3},
      // 3 apps on a 12-row screen: 2 rows on the page, 10 used, 2 free
      {"the newest that fit", 100, 12, {l1, l2, l3}, "\n" + l2 + "\n" + l3},
      // 9 rows: the page leaves no row free (below 10 the box does not fit)
      {"no row free", 100, 9, {l1, l2}, ""},
      // a line too long for the width is wrapped (at a blank, inside a word only when it
      // must), not cut
      {"wrapped",
       22,
       30,
       {"ERRO[0015] " + std::string(30, 'x')},
       "\nERRO[0015]\n" + std::string(22, 'x') + "\n" + std::string(8, 'x')},
      {"whole lines only",
       22,
       12,
       {l1, "ERRO[0015] " + std::string(20, 'x')},
       "\nERRO[0015]\n" + std::string(20, 'x')},
      {"the newest cut to the rows free",
       22,
       12,
       {"ERRO[0015] " + std::string(50, 'y')},
       "\nERRO[0015]\n" + std::string(22, 'y')},
  };
  for (const auto& c : cases) {
    Model plain = Sized(ThreeApps(), c.width, c.height);
    Model logged = Logged(plain, c.lines);
    EXPECT_EQ(BelowFooter(logged), c.want) << c.name;
    std::string view = View(logged);
    EXPECT_EQ(view.substr(0, view.size() - c.want.size()), View(plain)) << c.name;
  }
}

TEST(DashboardTest, LogLinesKeepTheirPlaceWhilePollingAndGiveWayToTheErrorScreen) {
  Model m = Logged(Press(Sized(ThreeApps(), 100, 30), "s"), {"ERRO[0001] offline"});
  EXPECT_TRUE(Plain(m).ends_with("\nravlin v0.1.0 ⣾  querying app status...\nERRO[0001] offline"))
      << Plain(m);
  m = Update(std::move(m), ErrorMsg{base::Error{"swarm mode not enabled on a?"}}).first;
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
}

// Outside text reaches the log: the model keeps a bounded number of lines, each
// of bounded width.
TEST(DashboardTest, LogLinesAreBounded) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < kMaxLogLines + 5; ++i) lines.push_back("line " + std::to_string(i));
  Model m = Logged(Built(ThreeApps()), lines);
  ASSERT_EQ(m.log_lines.size(), kMaxLogLines);
  EXPECT_EQ(m.log_lines.front(), "line 5");
  EXPECT_EQ(m.log_lines.back(), "line " + std::to_string(kMaxLogLines + 4));

  m = Logged(std::move(m), {"ERRO[0000] " + std::string(100'000, 'x')});
  EXPECT_EQ(tui::StringWidth(m.log_lines.back()), kMaxLogLineWidth);
  EXPECT_TRUE(m.log_lines.back().ends_with("x…"));
}

// A reason phrase with escape sequences, as a catalogue server may send it: the
// logger's line that reaches the view moves no cursor and sets no title.
TEST(DashboardTest, LogLineWithControlCharactersIsDrawnHarmless) {
  auto now = std::chrono::system_clock::now();
  std::string line = base::log::detail::FormatLine(
      base::log::Level::kError, "503 Service Unavailable\x1b[2J\x1b]0;title\a\xc2\x9b", true, now,
      now);
  Model m = Update(Sized(ThreeApps(), 100, 30), LogLineMsg{line}).first;
  EXPECT_EQ(
      BelowFooter(m),
      "\n\x1b[31mERRO\x1b[0m[0000] 503 Service Unavailable\uFFFD[2J\uFFFD]0;title\uFFFD\uFFFD" +
          std::string(44 - 38, ' '));
}

}  // namespace
}  // namespace ravlin::dashboard
