#include "widgets/spinner.h"

#include <gtest/gtest.h>

namespace ravlin::widgets {
namespace {

TEST(SpinnerTest, AdvancesOnlyOnTicksForItselfAndWraps) {
  Spinner s(3);
  s.frames = {"a", "b", "c"};
  s.interval = std::chrono::milliseconds(1);
  auto now = std::chrono::system_clock::now();

  EXPECT_FALSE(s.Update({now, 4, 0}));  // another spinner
  EXPECT_FALSE(s.Update({now, 3, 9}));  // a tag that is not current
  EXPECT_EQ(s.Frame(), 0u);

  auto next = s.Update({now, 3, 0});
  ASSERT_TRUE(next);
  EXPECT_EQ(s.Frame(), 1u);
  // the next tick waits on the loop's timer queue: no thread of its own
  ASSERT_NE(next.Delayed(), nullptr);
  EXPECT_FALSE(next.Function());
  EXPECT_EQ(next.Delayed()->after, s.interval);
  SpinnerTickMsg tick = next.Delayed()->make(now);
  EXPECT_EQ(tick.id, 3);
  EXPECT_EQ(tick.tag, s.Tag());

  EXPECT_TRUE(s.Update({now, 0, 0}));  // id and tag 0 reach every spinner
  EXPECT_EQ(s.Frame(), 2u);
  EXPECT_FALSE(s.Update(tick));  // the tag moved on with the last tick
  EXPECT_TRUE(s.Update({now, 3, s.Tag()}));
  EXPECT_EQ(s.Frame(), 0u);
}

TEST(SpinnerTest, StartTickAnswersAtOnceWithIdAndTag) {
  Spinner s(5);
  auto start = s.Tick();
  ASSERT_NE(start.Delayed(), nullptr);
  EXPECT_EQ(start.Delayed()->after, std::chrono::milliseconds(0));
  auto tick = start.Delayed()->make(std::chrono::system_clock::now());
  EXPECT_EQ(tick.id, 5);
  EXPECT_EQ(tick.tag, 0);
  // One timer per spinner: its start and its next tick replace each other.
  auto next = s.Update(tick);
  ASSERT_NE(next.Delayed(), nullptr);
  EXPECT_EQ(next.Delayed()->key, start.Delayed()->key);
  EXPECT_FALSE(start.Delayed()->key.empty());
  EXPECT_NE(Spinner(6).Tick().Delayed()->key, start.Delayed()->key);
}

TEST(SpinnerTest, ViewShowsStyledFrameOrError) {
  Spinner s;
  s.frames = {"x "};
  s.style.Foreground("205");
  EXPECT_EQ(s.View(), s.style.Render("x "));
  s.SetFrame(1);
  EXPECT_EQ(s.View(), "(error)");
}

}  // namespace
}  // namespace ravlin::widgets
