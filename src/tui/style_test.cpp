/*
 * Checks the steps from environment to coloured text: settings and a terminal flag pick a profile,
 * the profile turns a colour into SGR parameters, and the parameters wrap the text. Two tables
 * drive the first two steps. Profiles are passed in explicitly, so no result here depends on an
 * earlier SetProfile.
 */
#include "tui/style.h"

#include <gtest/gtest.h>

#include <map>

namespace ravlin::tui {
namespace {

TEST(DetectProfileTest, FollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool terminal;
    Profile want;
  } cases[] = {
      {{{"TERM", "xterm-256color"}}, true, Profile::kAnsi256},
      {{{"TERM", "xterm-256color"}}, false, Profile::kAscii},
      {{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, true, Profile::kAscii},
      {{{"TERM", "xterm"}, {"COLORTERM", "truecolor"}}, true, Profile::kTrueColor},
      {{{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, true, Profile::kTrueColor},
      {{{"TERM", "xterm"}}, true, Profile::kAnsi16},
      {{{"TERM", "screen"}, {"COLORTERM", "yes"}}, true, Profile::kAnsi16},
  };
  for (const auto& c : cases) {
    // Answers from the row's own map, with an absent name read as an empty string, so the
    // variables of the test run cannot leak in.
    auto getenv = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DetectProfile(TerminalSettingsFromEnvironment(getenv), c.terminal), c.want);
  }
}

TEST(ColorParamsTest, MapsDownToTheProfile) {
  // Index 205 is 16 + 36*5 + 6*1 + 3, the cube colour with levels 5, 1, 3. "#334" doubles each
  // digit to 33 33 44 hex, hence 51;51;68. Background 12 in 16 colours is 100 + (12 - 8) = 104.
  struct Case {
    std::string_view color;
    bool background;
    Profile profile;
    std::string_view want;
  } cases[] = {
      {"205", false, Profile::kTrueColor, "38;5;205"},
      {"205", false, Profile::kAnsi256, "38;5;205"},
      {"205", false, Profile::kAnsi16, "95"},  // (255,95,175) is nearest bright magenta
      {"205", false, Profile::kAscii, ""},
      {"#334", true, Profile::kTrueColor, "48;2;51;51;68"},
      {"#333344", true, Profile::kTrueColor, "48;2;51;51;68"},
      {"#334", true, Profile::kAnsi256, "48;5;237"},  // the grey ramp is nearer than the cube
      {"#334", true, Profile::kAnsi16, "44"},
      {"#ff0000", false, Profile::kAnsi256, "38;5;196"},
      {"3", false, Profile::kAnsi16, "33"},
      {"12", true, Profile::kAnsi16, "104"},
      {"", false, Profile::kTrueColor, ""},
      {"300", false, Profile::kAnsi256, ""},
      {"#xyz", false, Profile::kAnsi256, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ColorParams(c.color, c.background, c.profile), c.want) << c.color;
  }
}

TEST(StyleTest, RendersWithAReset) {
  Style s;
  s.Foreground("205");
  EXPECT_EQ(s.Render("⣾ ", Profile::kAnsi256), "\x1b[38;5;205m⣾ \x1b[0m");
  EXPECT_EQ(s.Render("⣾ ", Profile::kAscii), "⣾ ");
  Style both;
  // Both colours share one sequence, foreground first, so a single reset ends them.
  both.Foreground("205").Background("#334");
  EXPECT_EQ(both.Render("x", Profile::kAnsi256), "\x1b[38;5;205;48;5;237mx\x1b[0m");
}

}  // namespace
}  // namespace ravlin::tui
