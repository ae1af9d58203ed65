/*
 * Tests the line conversions, the ring, the cursor and the screen through their public calls.
 * Expected clock texts come from a UTC clock handed in, so they do not depend on the machine's
 * time zone. The screen tests share a fixture that sends keys through Update and reads the result
 * back from View, split into body and footer. The colour profile is state outside the view, so the
 * fixture saves it before a test and puts it back afterwards.
 */
#include "dashboard/log_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/style.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

using server::LogLine;
using server::LogStream;

constexpr std::int64_t kSecond = 1'000'000'000;

std::string UtcClock(std::int64_t ns) {
  // The remainder drops whole days, leaving the second of the day; this holds for times from 0 up.
  std::int64_t s = (ns / kSecond) % 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return buf;
}

ViewLine Line(std::int64_t t, std::string service, std::string text,
              LineKind kind = LineKind::kStdout) {
  return ViewLine{t, std::move(service), kind, std::move(text)};
}

// Names in the table become special keys; any other name becomes a text key carrying the name as
// its text, so "k" both scrolls and can be typed into a search.
tui::KeyMsg Key(std::string name) {
  static const std::map<std::string, tui::KeyType> kSpecial = {
      {"up", tui::KeyType::kUp},
      {"down", tui::KeyType::kDown},
      {"pgup", tui::KeyType::kPgUp},
      {"pgdown", tui::KeyType::kPgDown},
      {"esc", tui::KeyType::kEsc},
      {"enter", tui::KeyType::kEnter},
      {"shift+left", tui::KeyType::kShiftLeft},
      {"shift+right", tui::KeyType::kShiftRight},
      {"backspace", tui::KeyType::kBackspace}};
  if (auto it = kSpecial.find(name); it != kSpecial.end())
    return tui::KeyMsg{it->second, "", false};
  return tui::KeyMsg{tui::KeyType::kText, name, false};
}

// Outside text through the frame decoder and the view's line, split at every byte:
// nothing that moves the cursor or reverses text reaches the screen.
TEST(LogView, SanitisesLinesSplitAnywhere) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each byte of a broken sequence gets its own replacement: the two bytes after "cut " give two.
  // The literal before "2J" is closed early because a hex escape takes in all the hex digits that
  // follow, and would swallow the 2.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
      {"\x1b]0;title\x07 after", r + "]0;title" + r + " after"},
      {"c1 \xC2\x9B"
       "2J",
       "c1 " + r + "2J"},
      {"bidi \xE2\x80\xAE"
       "rev \xE2\x81\xA6iso",
       "bidi " + r + "rev " + r + "iso"},
      {"bad \xFF\xFE end", "bad " + r + r + " end"},
      {"cut \xE2\x82", "cut " + r + r},
      {"a\tb", "a   b"},
      {"bell\x07 back\x08 del\x7f", "bell" + r + " back" + r + " del" + r},
      {"ok ✅ wide", "ok ✅ wide"},
  };
  for (const auto& c : cases) {
    const std::string payload = "2027-01-01T00:00:00Z " + c.raw + "\n";
    // Builds one frame by hand: an eight-byte header with the stream in the first byte and the
    // payload's length in the last four. Setting just the last byte is enough because every
    // payload here is short.
    std::string body(8, '\0');
    body[0] = 1;
    body[7] = static_cast<char>(payload.size());
    body += payload;
    // Both ends are included, so the decoder is also fed an empty first part and an empty second
    // part. Splits inside the header, the timestamp and a character are all covered.
    for (std::size_t at = 0; at <= body.size(); ++at) {
      server::LogDecoder d(false);
      std::vector<LogLine> out;
      d.Feed(std::string_view(body).substr(0, at), out);
      d.Feed(std::string_view(body).substr(at), out);
      d.Finish(out);
      // Stops the test when the count is wrong, as the next check reads out[0].
      ASSERT_EQ(out.size(), 1u) << c.raw << " split at " << at;
      EXPECT_EQ(FromLogLine(out[0], "svc").text, c.want) << c.raw << " split at " << at;
    }
  }
  // Built directly rather than decoded, to set the cut flag: the mark must follow the text, and
  // the stream must carry over to the kind.
  LogLine cut{LogStream::kStderr, 5, "long", true};
  ViewLine v = FromLogLine(cut, "svc");
  EXPECT_EQ(v.text, "long" + std::string(kCutMark));
  EXPECT_EQ(v.kind, LineKind::kStderr);
}

TEST(LogView, RingKeepsItsBounds) {
  LogRing ring;
  std::vector<ViewLine> many;
  // Times start at 1, since 0 would mean a line without a time.
  for (int i = 0; i < 50000; ++i) many.push_back(Line(i + 1, "app", "line " + std::to_string(i)));
  ring.Add(std::move(many));
  ASSERT_EQ(ring.size(), kMaxViewLines);
  // 50000 added less 10000 kept makes 40000 dropped, which is also the number of the first line
  // left.
  EXPECT_EQ(ring.First(), 40000u);
  EXPECT_EQ(ring[0].text, "line 40000");
  EXPECT_EQ(ring[ring.size() - 1].text, "line 49999");

  // Long lines: the memory bound drops them first.
  LogRing big;
  // At 64 KiB of text each, 16 MiB has room for fewer than 256 lines, so the byte bound acts long
  // before the line bound. The checks below are loose because the cost counts string capacity,
  // which is up to the library.
  for (int i = 0; i < 4000; ++i) big.Add({Line(i + 1, "app", std::string(64u << 10, 'x'))});
  EXPECT_LE(big.Bytes(), kMaxViewBytes);
  EXPECT_LT(big.size(), 4000u);
  EXPECT_GT(big.size(), 200u);
  // Every line added is either dropped or still held, so the two counts must make up the total.
  EXPECT_EQ(big.First() + big.size(), 4000u);
}

TEST(LogView, MergesByTimeAndDropsWhatSinceRepeats) {
  // Both batches have a line at time 3; a3 must come out before b3 because its batch is given
  // first.
  auto merged = MergeByTime({{Line(1, "a", "a1"), Line(3, "a", "a3"), Line(5, "a", "a5")},
                             {Line(2, "b", "b2"), Line(3, "b", "b3"), Line(6, "b", "b6")}});
  std::vector<std::string> texts;
  for (const auto& l : merged) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a1", "b2", "a3", "b3", "a5", "b6"}));

  // A later round's older line goes to its place among the newest.
  LogRing ring;
  ring.Add({Line(1, "a", "a1"), Line(4, "b", "b4")});
  // a2 has to pass b4, whose time 4 is later, and stop behind a1; a5 stays at the end.
  ring.Add({Line(2, "a", "a2"), Line(5, "a", "a5")});
  texts.clear();
  for (std::size_t i = 0; i < ring.size(); ++i) texts.push_back(ring[i].text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a1", "a2", "b4", "a5"}));

  SinceCursor c;
  EXPECT_EQ(c.Since(), 0);
  EXPECT_TRUE(c.Fresh({LogStream::kStdout, 10, "x", false}));
  EXPECT_TRUE(c.Fresh({LogStream::kStdout, 10, "y", false}));  // same instant, another line
  EXPECT_EQ(c.Since(), 10);
  // The next answer repeats the lines of that instant, and may hold an older one.
  EXPECT_FALSE(c.Fresh({LogStream::kStdout, 10, "x", false}));
  EXPECT_FALSE(c.Fresh({LogStream::kStdout, 10, "y", false}));
  // The stream is part of the key, so the same text at the same instant is new on stderr.
  EXPECT_TRUE(c.Fresh({LogStream::kStderr, 10, "x", false}));
  EXPECT_FALSE(c.Fresh({LogStream::kStdout, 9, "old", false}));
  // A later time makes a known text new again, and moves Since() on from 10 to 11.
  EXPECT_TRUE(c.Fresh({LogStream::kStdout, 11, "x", false}));
  EXPECT_EQ(c.Since(), 11);
}

TEST(LogView, LineForms) {
  const std::int64_t t = (13 * 3600 + 4 * 60 + 5) * kSecond;
  // "app" is padded from 3 cells to 6, and the separator brings a blank of its own, so four blanks
  // stand before the bar.
  EXPECT_EQ(LineForm(Line(t, "app", "hello"), 6, UtcClock), "13:04:05 app    │ hello");
  EXPECT_EQ(LineForm(Line(t, "db", "oops", LineKind::kStderr), 3, UtcClock), "13:04:05 db  ! oops");
  // An error line without a service has neither clock nor service column, so the width given has
  // no effect.
  EXPECT_EQ(LineForm(Line(0, "", ServiceRemoved("db"), LineKind::kError), 3, UtcClock),
            "⚠ db removed");
  EXPECT_EQ(ShortServiceName("logs_ticker", "logs"), "ticker");
  EXPECT_EQ(ShortServiceName("other_ticker", "logs"), "other_ticker");
  // Nothing follows the prefix here, so the name is kept whole rather than made empty.
  EXPECT_EQ(ShortServiceName("logs_", "logs"), "logs_");
  EXPECT_EQ(NotDeployed("tb-swarm1"), "not deployed on tb-swarm1");
}

class LogViewScreen : public testing::Test {
 protected:
  // The ASCII profile keeps colour codes out of the rows, so they can be compared as plain text.
  void SetUp() override {
    saved_ = tui::detail::CurrentProfile();
    tui::SetProfile(tui::Profile::kAscii);
    view_.SetSize(60, 8);  // six rows of lines
  }
  void AddLines(int from, int to) {
    std::vector<ViewLine> lines;
    for (int i = from; i <= to; ++i) {
      lines.push_back(Line(i * kSecond, "ticker", "tick " + std::to_string(i)));
    }
    view_.Add(std::move(lines));
  }
  // Leaves out the title and the footer. A failure row, when there is one, would still be among
  // these.
  std::vector<std::string> Body() const {
    auto rows = tui::SplitLines(view_.View());
    return {rows.begin() + 1, rows.end() - 1};
  }
  std::string Footer() const { return tui::SplitLines(view_.View()).back(); }
  // Sends each character as a key of its own, so special keys need Update with their name.
  void Press(const std::string& keys) {
    for (char c : keys) view_.Update(Key(std::string(1, c)));
  }

  void TearDown() override { tui::SetProfile(saved_); }

  tui::Profile saved_ = tui::Profile::kAscii;
  LogView view_{"web", "tb-swarm1", UtcClock};
};

TEST_F(LogViewScreen, FollowsAtTheBottomAndHoldsItsPlaceAbove) {
  AddLines(1, 20);
  auto view = tui::SplitLines(view_.View());
  ASSERT_EQ(view.size(), 8u);
  EXPECT_EQ(view.front(), " logs of web on tb-swarm1");
  EXPECT_EQ(Body().back(), "00:00:20 ticker │ tick 20");
  EXPECT_TRUE(Footer().ends_with("following")) << Footer();

  // Following shows ticks 15 to 20. One step up puts tick 14 on top and pauses the view.
  view_.Update(Key("k"));
  EXPECT_FALSE(view_.Following());
  EXPECT_EQ(Body().front(), "00:00:14 ticker │ tick 14");
  // New lines must not move a paused view; they only raise the count in the footer.
  AddLines(21, 23);
  EXPECT_EQ(Body().front(), "00:00:14 ticker │ tick 14");
  EXPECT_TRUE(Footer().ends_with("paused · 3 new below")) << Footer();

  // Six rows up from tick 14 is tick 8.
  view_.Update(Key("pgup"));
  EXPECT_EQ(Body().front(), "00:00:08 ticker │ tick 8");
  view_.Update(Key("g"));
  EXPECT_EQ(Body().front(), "00:00:01 ticker │ tick 1");
  view_.Update(Key("down"));
  EXPECT_EQ(Body().front(), "00:00:02 ticker │ tick 2");
  // Down to the bottom again: it follows.
  for (int i = 0; i < 30; ++i) view_.Update(Key("j"));
  EXPECT_TRUE(view_.Following());
  view_.Update(Key("up"));
  view_.Update(Key("G"));
  EXPECT_TRUE(view_.Following());
  EXPECT_EQ(Body().back(), "00:00:23 ticker │ tick 23");
  // The owner's keys are left to it.
  EXPECT_FALSE(view_.Update(Key("esc")));
  EXPECT_FALSE(view_.Update(Key("q")));
}

TEST_F(LogViewScreen, SearchesAndJumps) {
  AddLines(1, 40);
  Press("/tick 1");
  EXPECT_TRUE(view_.Typing());
  EXPECT_TRUE(view_.Update(Key("q"))) << "typed";
  view_.Update(Key("backspace"));
  // Ctrl+C is left to the owner even while typing, and the typed text stays as it was.
  EXPECT_FALSE(view_.Update(tui::KeyMsg{tui::KeyType::kCtrlC, "", false}));
  EXPECT_TRUE(Footer().starts_with("/tick 1")) << Footer();
  view_.Update(Key("enter"));
  EXPECT_FALSE(view_.Typing());
  EXPECT_EQ(view_.Query(), "tick 1");
  // Entered while following, so the search runs back from the end: of ticks 1 and 10 to 19, it
  // meets 19 first.
  EXPECT_EQ(Body().front(), "00:00:19 ticker │ tick 19");  // the newest match
  view_.Update(Key("N"));
  EXPECT_EQ(Body().front(), "00:00:18 ticker │ tick 18");
  view_.Update(Key("n"));
  EXPECT_EQ(Body().front(), "00:00:19 ticker │ tick 19");
  // The first esc clears the query and counts as handled; with nothing left to clear, the next one
  // is the owner's.
  EXPECT_TRUE(view_.Update(Key("esc")));
  EXPECT_EQ(view_.Query(), "");
  EXPECT_FALSE(view_.Update(Key("esc")));

  // Matches on the last page: it still follows, and N goes from match to match.
  view_.Update(Key("G"));
  Press("/tick 3");
  view_.Update(Key("enter"));
  EXPECT_TRUE(view_.Following());
  // The last page begins at tick 35, so going from 39 down to 35 moves the match but not the view.
  for (int i = 0; i < 4; ++i) view_.Update(Key("N"));  // 38, 37, 36, 35
  EXPECT_TRUE(view_.Following());
  // Tick 34 lies above the last page, so the view has to leave the bottom to show it.
  view_.Update(Key("N"));
  EXPECT_FALSE(view_.Following());
  EXPECT_EQ(Body().front(), "00:00:34 ticker │ tick 34");
  // Back to tick 35, which is the top of the last page, so following resumes.
  view_.Update(Key("n"));
  EXPECT_TRUE(view_.Following());
  view_.Update(Key("esc"));

  // Matches are highlighted where colour is on.
  tui::SetProfile(tui::Profile::kAnsi256);
  Press("/tick 39");
  // Turns 39 into 32 before entering, so the match must come from the edited text.
  view_.Update(Key("backspace"));
  Press("2");
  view_.Update(Key("enter"));
  EXPECT_NE(Body().front().find("\x1b["), std::string::npos) << Body().front();
  EXPECT_EQ(tui::detail::StripAnsi(Body().front()), "00:00:32 ticker │ tick 32");
}

TEST_F(LogViewScreen, WrapsOrCutsLongLines) {
  // Clock, service and bar take 18 cells, which with the 100 letters makes 118: cut to 60, or
  // wrapped into rows of 60 and 58.
  view_.Add({Line(kSecond, "ticker", std::string(50, 'a') + std::string(50, 'b'))});
  EXPECT_EQ(tui::StringWidth(Body().front()), 60);
  EXPECT_EQ(Body()[1], "");
  // One step is 8 cells, just the width of the clock, so the row now begins with the blank after
  // it.
  view_.Update(Key("shift+right"));
  EXPECT_TRUE(Body().front().starts_with(" ticker │ aaa")) << Body().front();
  view_.Update(Key("shift+left"));
  EXPECT_TRUE(Body().front().starts_with("00:00:01")) << Body().front();
  view_.Update(Key("w"));
  EXPECT_TRUE(view_.Wrapping());
  auto body = Body();
  EXPECT_EQ(body[0] + body[1], "00:00:01 ticker │ " + std::string(50, 'a') + std::string(50, 'b'));
  EXPECT_EQ(body[2], "");
}

TEST_F(LogViewScreen, ShowsTheServerFailing) {
  AddLines(1, 3);
  view_.SetFailure(base::Error{"ssh: connect to host 127.0.0.1 port 1: Connection refused"});
  auto view = tui::SplitLines(view_.View());
  ASSERT_EQ(view.size(), 8u);
  // The failure takes the row above the footer and leaves five for lines, so the view still has
  // eight rows.
  EXPECT_EQ(view[6], "⚠ tb-swarm1: ssh: connect to host 127.0.0.1 port 1: Connect…");
  view_.SetFailure(std::nullopt);
  view = tui::SplitLines(view_.View());
  EXPECT_EQ(view[3], "00:00:03 ticker │ tick 3");
  // With the failure gone, the same row is the body's sixth again, and blank because there are
  // only three lines.
  EXPECT_EQ(view[6], "");
}

}  // namespace
}  // namespace ravlin::dashboard
