/*
 * Drives the dashboard with key presses and size messages, then checks the model's state and the
 * drawn screen. The helpers set a terminal size and cut the help box out of the screen text by its
 * borders. Some expectations are literal texts, key orders and counts, so a changed binding or
 * description has to be changed here as well.
 */
#include "dashboard/help.h"

#include <gtest/gtest.h>

#include "dashboard/keys.h"
#include "dashboard/test_model.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

using testing::Built;
using testing::Plain;
using testing::Press;
using testing::ThreeApps;

// The size goes through Update as a message, and the command that comes back is dropped.
Model Sized(Model m, int width, int height) {
  return Update(std::move(m), tui::WindowSizeMsg{width, height}).first;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    // On the last line `end` is npos, so the count is huge and substr stops at the end of the
    // text. A text that ends in a newline yields a final empty line.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// The help box's lines on the screen: from its top line to its bottom line.
std::vector<std::string> BoxLines(const std::string& screen) {
  std::vector<std::string> box;
  for (const auto& line : Lines(screen)) {
    // Searched anywhere in the line, since the box may have the screen's own text to its left.
    // Whole screen lines are kept, not just the part inside the borders.
    size_t top = line.find("┏━ Keys ");
    if (box.empty() && top == std::string::npos) continue;
    box.push_back(line);
    if (line.find("┗━ ?/esc close ") != std::string::npos) break;
  }
  return box;
}

TEST(DashboardHelpTest, OpensAndClosesLeavingTheScreenAsItWas) {
  Model m = Sized(Built(ThreeApps()), 100, 30);
  const std::string before = View(m);
  // Both rounds run on the same model, so the second also shows that the help opens again after a
  // close.
  for (const char* close : {"?", "esc"}) {
    Cmd cmd;
    m = Press(std::move(m), "?", &cmd);
    EXPECT_TRUE(HelpOpen(m.screen));
    EXPECT_FALSE(cmd);
    EXPECT_NE(View(m).find("┏━ Keys "), std::string::npos);
    m = Press(std::move(m), close, &cmd);
    EXPECT_FALSE(HelpOpen(m.screen)) << close;
    EXPECT_FALSE(cmd);
    EXPECT_EQ(View(m), before) << close;
  }
}

// The help's layer is not among those whose unclaimed keys go on to the table, so RouteKey drops
// whatever no binding takes there. The filter text is set first to show that it survives.
TEST(DashboardHelpTest, OnlyQuestionMarkEscAndQActWhileOpen) {
  Model m = Sized(Built(ThreeApps()), 100, 30);
  m = Press(std::move(m), "/");
  m = Press(std::move(m), "org");
  m = Press(std::move(m), "enter");  // a filter text, the input blurred
  m = Press(std::move(m), "?");
  ASSERT_TRUE(HelpOpen(m.screen));
  const std::string open = View(m);
  for (const char* key :
       {"s", "w",     "+", "-",      "j",           "k",     "pgdown", "ctrl+d", "G",  "/",  "f",
        "x", "enter", " ", "ctrl+c", "shift+right", "alt+q", "alt+?",  "Q",      "qq", "??", "S"}) {
    Cmd cmd;
    m = Press(std::move(m), key, &cmd);
    EXPECT_FALSE(cmd) << key;
    EXPECT_TRUE(HelpOpen(m.screen)) << key;
    // "s" would have set this flag and "w" the next one, had they reached the table's layer.
    EXPECT_FALSE(m.polling_status) << key;
    EXPECT_FALSE(m.watch.on) << key;
    EXPECT_EQ(m.table.FilterValue(), "org") << key;
    EXPECT_FALSE(m.table.FilterFocused()) << key;
    EXPECT_EQ(m.table.Highlighted(), 0u) << key;
    EXPECT_EQ(m.table.HiddenColumns(), 0) << key;
    EXPECT_EQ(View(m), open) << key;
  }
  m = Press(std::move(m), "esc");  // closes the help; the filter keeps its text
  EXPECT_FALSE(HelpOpen(m.screen));
  EXPECT_EQ(m.table.FilterValue(), "org");
  m = Press(std::move(m), "?");
  Cmd cmd;
  // "q" is bound on every layer, so it quits without closing the help first.
  m = Press(std::move(m), "q", &cmd);
  EXPECT_TRUE(cmd.IsQuit());
}

// A focused filter makes KeyLayer return kFilter, where "?" has no binding, so the key falls
// through to the table's input.
TEST(DashboardHelpTest, QuestionMarkIsTypedWhileTheFilterHasFocus) {
  Model m = Press(Built(ThreeApps()), "/");
  m = Press(std::move(m), "?");
  EXPECT_FALSE(HelpOpen(m.screen));
  EXPECT_EQ(m.table.FilterValue(), "?");
}

TEST(DashboardHelpTest, TheErrorScreenHasNoHelp) {
  Model m = Sized(Built(ThreeApps()), 100, 30);
  m = Press(std::move(m), "?");
  // The error arrives while the help is open; its text takes the whole view, box included, and
  // another "?" leaves it so.
  m = Update(std::move(m), ErrorMsg{base::Error{"swarm mode not enabled on a?"}}).first;
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
  m = Press(std::move(m), "?");
  EXPECT_EQ(View(m), "\nWe had some trouble: swarm mode not enabled on a?\n\n");
}

// Every binding with a description, from the key maps Update and the table act on.
TEST(DashboardHelpTest, ListsEveryBindingOfTheKeyMaps) {
  // Also before the build.
  for (Model m : {InitialModel(ThreeApps()), Built(ThreeApps())}) {
    // Large enough that no entry is cut off; a shortened list would fail the search below.
    m = Press(Sized(std::move(m), 200, 60), "?");
    const std::vector<std::string> box = BoxLines(Plain(m));
    ASSERT_FALSE(box.empty()) << Plain(m);
    std::vector<const widgets::Binding*> all = detail::DashboardBindings();
    std::vector<std::string> listed_keys;
    for (const widgets::Binding* b : all) listed_keys.push_back(widgets::HelpKeys(*b));
    // "s" stands here once: its other binding, the round while watching, is shown nowhere. The
    // keys that close a box are in the footers.
    EXPECT_EQ(listed_keys,
              (std::vector<std::string>{"q", "s", "w", "+", "-", "a", "d", "o", "O", "L", "l", "?"}));
    for (auto* b : m.table.KeyMap().TableBindings()) all.push_back(b);
    for (auto* b : m.table.KeyMap().FilterBindings()) all.push_back(b);
    for (auto* b : m.table.FilterKeyMap().Bindings()) all.push_back(b);
    for (auto* b : detail::LogViewKeys()) all.push_back(b);
    size_t listed = 0;
    for (const widgets::Binding* b : all) {
      if (b->help.empty()) continue;
      const std::string keys_shown = widgets::HelpKeys(*b);
      const bool found = std::any_of(box.begin(), box.end(), [&](const std::string& line) {
        // The blanks on both sides keep a short key such as "l" from matching inside a word. The
        // description is searched from the key onwards, because two columns share a line and an
        // earlier match could belong to the other one.
        size_t at = line.find(" " + keys_shown + " ");
        return at != std::string::npos && line.find(" " + b->help + " ", at) != std::string::npos;
      });
      EXPECT_TRUE(found) << keys_shown << " " << b->help;
      ++listed;
    }
    // 12 is the dashboard's list checked above; the other terms cover the described bindings of
    // the table, the filter and the log view, 46 in all. Adding or removing a described binding
    // changes this sum.
    EXPECT_EQ(listed, 12u + 10u + 1u + 13u + 10u);
    // The dashboard's page and filter keys, not the widget's defaults.
    EXPECT_TRUE(std::any_of(box.begin(), box.end(), [](const std::string& l) {
      return l.find("→/l/pgdn/ctrl+d  next page") != std::string::npos;
    }));
    EXPECT_LE(box.size(), 30u);  // two columns, on a terminal of 30 rows
  }
}

TEST(DashboardHelpTest, QuestionMarkCollidesWithNoOtherBinding) {
  Model m = Built(ThreeApps());
  // Asserted before use, as FindAction returns null when no binding takes the key.
  const KeyAction* help = FindAction(Layer::kTable, "?", m);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->binding.help, "this help");
  const widgets::Binding& close = FooterBinding(Layer::kHelp);
  std::vector<const widgets::Binding*> others;
  for (const KeyAction& action : DashboardKeyMap()) {
    // Compared by address: `help` and `close` both refer to entries of the one static map. They
    // take "?" themselves, on different layers, and would fail the check below.
    if (&action != help && &action.binding != &close) others.push_back(&action.binding);
  }
  for (auto* b : m.table.KeyMap().TableBindings()) others.push_back(b);
  for (auto* b : m.table.KeyMap().FilterBindings()) others.push_back(b);
  for (auto* b : m.table.FilterKeyMap().Bindings()) others.push_back(b);
  for (auto* b : others) EXPECT_FALSE(b->Matches("?")) << widgets::HelpKeys(*b);
  EXPECT_TRUE(close.Matches("?") && close.Matches("esc"));
}

// clang-format off
TEST(DashboardHelpTest, NarrowAndShortTerminalsShowWhatFits) {
  // Twelve rows leave ten between the borders: the heading, eight keys and the "…" that marks the
  // cut. The footer stays, so the way to close the box is still shown.
  Model m = Press(Sized(Built(ThreeApps(), 40, 12), 40, 12), "?");
  // The box takes the whole screen, the counts line and the footer under it too.
  EXPECT_EQ(Plain(m),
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
            "┃  …                                   ┃\n"
            "┗━ ?/esc close ━━━━━━━━━━━━━━━━━━━━━━━━┛");
}
// clang-format on

TEST(DashboardHelpTest, FitsEverySizeAndFollowsAResize) {
  // One model goes through all 30 sizes with the help open. The height falls from 60 to 3 and
  // jumps back for the next width, so the box has to grow again as well as shrink.
  Model m = Press(Built(ThreeApps()), "?");
  for (int width : {200, 100, 60, 40, 25, 19}) {
    for (int height : {60, 30, 12, 5, 3}) {
      m = Sized(std::move(m), width, height);
      const std::string screen = Plain(m);
      const auto box = BoxLines(screen);
      ASSERT_FALSE(box.empty()) << width << "x" << height << "\n" << screen;
      EXPECT_LE(static_cast<int>(box.size()), height) << width << "x" << height;
      // Measured in columns, not bytes: a border character takes three bytes in UTF-8 but one
      // column.
      const int box_width = tui::StringWidth(box.front());
      for (const auto& line : box) {
        EXPECT_LE(tui::StringWidth(line), std::max(width, 19)) << width << "x" << height;
      }
      EXPECT_LE(box_width, width) << width << "x" << height;
      // The last `height` lines are what the renderer shows: the box lies among them.
      auto lines = Lines(screen);
      // Also guards the subtraction below, which is unsigned and would wrap if the screen had
      // fewer lines than `height`.
      ASSERT_GE(lines.size(), static_cast<size_t>(height));
      std::string shown;
      // With 64 lines and a height of 60, say, this starts at index 4.
      for (size_t i = lines.size() - static_cast<size_t>(height); i < lines.size(); ++i) {
        shown += lines[i] + "\n";
      }
      // Finding both the first and the last box line means that neither border has scrolled off
      // the top.
      EXPECT_NE(shown.find(box.front()), std::string::npos) << width << "x" << height;
      EXPECT_NE(shown.find(box.back()), std::string::npos) << width << "x" << height;
    }
  }
}

}  // namespace
}  // namespace ravlin::dashboard
