/*
 * Checks the texts of the live view: the marker of an error, the status line at different widths
 * and the lines of the failing servers. WatchStatusText and FailingLines get values built by hand,
 * while StatusOf and Failures are tested on a WatchState taken through StartWatch, StartRound and
 * OnAnswer in that order. The times are made up here, so the ages are exact.
 */
#include "dashboard/watch_status.h"

#include <gtest/gtest.h>

#include "catalogue/recipe.h"
#include "server/error_details.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

using std::chrono::seconds;

// Some kinds come both with and without a detail, to show that a known detail wins: kUnavailable
// alone is "⚠ error", with server::kRefused it is "⚠ refused". A detail without a word of its own,
// such as catalogue::kOffline, leaves the choice to the kind.
TEST(WatchMarkerTest, EachKindHasItsShortWord) {
  using K = base::ErrorKind;
  // The message is the same in each case, so only the kind and the detail can make the markers
  // differ.
  auto error = [](K kind, const base::ErrorDetail* detail = nullptr) {
    return base::Error{"e", 0, kind, detail};
  };
  const std::pair<base::Error, const char*> cases[] = {
      {error(K::kTimeout), "⚠ timeout"},
      {error(K::kUnavailable, &server::kRefused), "⚠ refused"},
      {error(K::kUnauthenticated), "⚠ auth"},
      {error(K::kUnauthenticated, &server::kHostKey), "⚠ host key"},
      {error(K::kUnavailable, &server::kSwarmInactive), "⚠ no swarm"},
      {error(K::kNotFound, &server::kNoSuchServer), "⚠ unknown"},
      {error(K::kOther, &server::kEngineAnswer), "⚠ error"},
      {error(K::kUnavailable, &catalogue::kOffline), "⚠ error"},
      {error(K::kUnavailable), "⚠ error"},
      {error(K::kNotFound), "⚠ error"},
      {error(K::kOther), "⚠ error"},
  };
  for (const auto& [e, marker] : cases) EXPECT_EQ(FailureMarker(e), marker);
}

// The limits are taken from the forms themselves: a width equal to a form's own keeps it, one cell
// less falls to the next. They are measured with tui::StringWidth because "·" and "⚠" take several
// bytes, so a string's size is not its width in cells.
TEST(WatchStatusTest, LongestFormThatFitsTheWidth) {
  // Filled in the order of the fields: interval, ago, failing, servers. The rest keep their
  // defaults, so no form carries a down, degraded or alerts part.
  const WatchStatus failing{seconds(10), seconds(3), 2, 16};
  const std::string full = " watching every 10 s · updated 3 s ago · 2 of 16 servers failing";
  const std::string mid = " watching every 10 s · 3 s ago · 2 of 16 failing";
  const std::string shorter = " every 10 s · 3 s ago · 2/16 failing";
  const std::string tiny = " 10 s · 3 s · 2/16 ⚠";
  struct Case {
    int width;
    std::string want;
  } cases[] = {
      {-1, full},
      {200, full},
      {tui::StringWidth(full), full},
      {tui::StringWidth(full) - 1, mid},
      {tui::StringWidth(mid), mid},
      {tui::StringWidth(mid) - 1, shorter},
      {tui::StringWidth(shorter) - 1, tiny},
      {tui::StringWidth(tiny), tiny},
      {tui::StringWidth(tiny) - 1, ""},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchStatusText(failing, c.width), c.want) << c.width;
}

// The cases sit on both sides of the change to minutes (119 s and 150 s) and of the plural ("1 of
// 1 server"). At width 20 the two forms with "watching" are too long, and " every 10 s · first…"
// fills the 20 cells exactly.
TEST(WatchStatusTest, FirstRoundNoFailuresAndLongAges) {
  struct Case {
    WatchStatus status;
    int width;
    std::string want;
  } cases[] = {
      {{seconds(10), std::nullopt, 0, 16}, -1, " watching every 10 s · first round…"},
      {{seconds(10), std::nullopt, 0, 16}, 20, " every 10 s · first…"},
      {{seconds(10), std::nullopt, 1, 16},
       -1,
       " watching every 10 s · first round… · 1 of 16 servers failing"},
      {{seconds(2), seconds(0), 0, 3}, -1, " watching every 2 s · updated 0 s ago"},
      {{seconds(300), seconds(119), 0, 3}, -1, " watching every 5 min · updated 119 s ago"},
      {{seconds(60), seconds(150), 0, 3}, -1, " watching every 60 s · updated 2 min ago"},
      {{seconds(5), seconds(4), 1, 1},
       -1,
       " watching every 5 s · updated 4 s ago · 1 of 1 server failing"},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchStatusText(c.status, c.width), c.want);
}

TEST(WatchStatusTest, StatusOfTheStateCountsFromTheLastFinishedRound) {
  WatchState w;
  const WatchTime t0 = WatchTime(std::chrono::hours(1000));
  StartWatch(w, {"a", "b", "c"});
  StartRound(w, t0);
  // The time is set by hand, as StatusOf measures the age from w.now alone. The round still runs
  // here, so there is no finished one to count from.
  w.now = t0 + seconds(1);
  EXPECT_FALSE(StatusOf(w).ago.has_value());
  const base::Error e{"x", 0, base::ErrorKind::kUnauthenticated};
  OnAnswer(w, 1, "a", &e, t0 + seconds(1));
  OnAnswer(w, 1, "b", nullptr, t0 + seconds(1));
  // The last answer ends the round, so the age counts from 2.5 s. At 6.4 s that makes 3.9 s, which
  // rounds down to 3.
  OnAnswer(w, 1, "c", nullptr, t0 + std::chrono::milliseconds(2500));
  w.now = t0 + std::chrono::milliseconds(6400);
  WatchStatus s = StatusOf(w);
  EXPECT_EQ(s.ago, seconds(3));
  EXPECT_EQ(s.failing, 1u);
  EXPECT_EQ(s.servers, 3u);
  w.now = t0;  // a clock that went back counts as no time at all
  EXPECT_EQ(StatusOf(w).ago, seconds(0));
}

TEST(WatchFailingLinesTest, AtMostThreeThenACountOfTheRest) {
  const base::Error a{"ssh: connect to host 127.0.0.1 port 9: Connection refused"};
  const base::Error b{"swarm mode not enabled on b?"};
  // The pairs hold only pointers, so a and b must outlive the list, and several names below can
  // share the error b.
  std::vector<std::pair<std::string, const base::Error*>> failures = {{"a", &a}, {"b", &b}};
  EXPECT_EQ(
      FailingLines(failures, 100),
      (std::vector<std::string>{"⚠ a: ssh: connect to host 127.0.0.1 port 9: Connection refused",
                                "⚠ b: swarm mode not enabled on b?"}));
  failures.push_back({"c", &b});
  // Three failures still fit without a count; the two added next make five, of which three are
  // shown and two counted.
  EXPECT_EQ(FailingLines(failures, 100).size(), 3u);
  failures.push_back({"d", &b});
  failures.push_back({"e", &b});
  auto lines = FailingLines(failures, 100);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "⚠ c: swarm mode not enabled on b?");
  EXPECT_EQ(lines[3], "⚠ and 2 more");
  // Fewer rows free: the count takes the last of them.
  EXPECT_EQ(FailingLines(failures, 100, 2),
            (std::vector<std::string>{
                "⚠ a: ssh: connect to host 127.0.0.1 port 9: Connection refused", "⚠ and 4 more"}));
  // A single row goes to the count when there are several failures, but to the failure itself when
  // it is the only one.
  EXPECT_EQ(FailingLines(failures, 100, 1), std::vector<std::string>{"⚠ and 5 more"});
  EXPECT_TRUE(FailingLines(failures, 100, 0).empty());
  EXPECT_EQ(FailingLines({{"a", &a}}, 100, 1).size(), 1u);
}

TEST(WatchFailingLinesTest, OneSafeLineCutToTheWidth) {
  // ssh's own line breaks, an escape sequence and a right-to-left override from outside.
  const base::Error e{"command [ssh] has exited: stderr=line one\r\nline\ttwo\n\x1b[2J\u202Eevil"};
  // A width of 0 leaves the line uncut, so the whole cleaned message can be compared: "\r\n" has
  // become one blank, not two.
  auto lines = FailingLines({{"tb-x", &e}}, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "⚠ tb-x: command [ssh] has exited: stderr=line one line two \uFFFD[2J\uFFFDevil");
  lines = FailingLines({{"tb-x", &e}}, 20);
  EXPECT_EQ(lines[0], "⚠ tb-x: command [ss…");
  // The "…" counts towards the width: 19 cells of text and one for the mark.
  EXPECT_EQ(tui::StringWidth(lines[0]), 20);
}

// Both the list of servers and the answers put b before a, so the order checked at the end can't
// come from either of them.
TEST(WatchFailingLinesTest, TheCatalogueComesFirstThenTheServersByName) {
  WatchState w;
  StartWatch(w, {"b", "a"});
  StartRound(w, WatchTime());
  const base::Error e{"x"};
  OnAnswer(w, 1, "b", &e, WatchTime());
  OnAnswer(w, 1, "a", &e, WatchTime());
  // Set directly, without a catalogue read, since Failures looks only at whether there is an
  // error.
  w.catalogue_failure = base::Error{"parse error"};
  auto f = Failures(w);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].first, "catalogue");
  EXPECT_EQ(f[1].first, "a");
  EXPECT_EQ(f[2].first, "b");
}

}  // namespace
}  // namespace ravlin::dashboard
