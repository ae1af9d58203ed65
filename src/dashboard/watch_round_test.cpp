#include "dashboard/watch_round.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/error_details.h"

namespace ravlin::dashboard {
namespace {

using std::chrono::seconds;

const WatchTime kT0 = WatchTime(std::chrono::hours(24 * 365 * 50));

std::vector<std::string> Servers(int n) {
  std::vector<std::string> out;
  for (int i = n - 1; i >= 0; --i) out.push_back(fmt::format("s{:02}", i));  // not in order
  return out;
}

const base::Error kRefused{"ssh: connect to host 127.0.0.1 port 1: Connection refused", 0,
                           base::ErrorKind::kUnavailable, &server::kRefused};

TEST(WatchIntervalTest, PlusAndMinusStepThroughTheListAndStopAtItsEnds) {
  struct Case {
    int from, longer, shorter;
  } cases[] = {
      {2, 5, 2},
      {5, 10, 2},
      {10, 30, 5},
      {30, 60, 10},
      {60, 300, 30},
      {300, 300, 60},
      // Off the list: to the neighbours it lies between.
      {1, 2, 1},
      {7, 10, 5},
      {400, 400, 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LongerInterval(seconds(c.from)), seconds(c.longer)) << c.from;
    EXPECT_EQ(ShorterInterval(seconds(c.from)), seconds(c.shorter)) << c.from;
  }
  WatchState w;
  EXPECT_EQ(w.interval, seconds(10));
}

TEST(WatchRoundTest, AtMostSoManyInFlightAndEachAnswerFreesAPlace) {
  constexpr size_t kMax = kMaxServersInFlight;
  auto name = [](size_t i) { return fmt::format("s{:02}", i); };
  WatchState w;
  StartWatch(w, Servers(static_cast<int>(kMax) + 4));
  std::vector<std::string> ask = StartRound(w, kT0);
  ASSERT_EQ(ask.size(), kMax);
  EXPECT_EQ(ask.front(), "s00");  // by name
  EXPECT_EQ(ask.back(), name(kMax - 1));
  EXPECT_EQ(w.round->waiting.size(), 4u);

  // An answer frees one place, which the next waiting server takes.
  AnswerStep step = OnAnswer(w, w.round->id, "s03", nullptr, kT0 + seconds(1));
  EXPECT_TRUE(step.counted);
  EXPECT_EQ(step.ask, std::vector<std::string>{name(kMax)});
  EXPECT_FALSE(step.round_finished);
  EXPECT_EQ(w.round->asking.size(), kMax);

  // A second round is not started over a running one.
  EXPECT_TRUE(StartRound(w, kT0 + seconds(2)).empty());
  EXPECT_EQ(w.rounds_started, 1);

  const int id = w.round->id;
  std::vector<std::string> left(w.round->asking.begin(), w.round->asking.end());
  int asked = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    step = OnAnswer(w, id, left[i], i % 2 ? &kRefused : nullptr, kT0 + seconds(3));
    for (auto& s : step.ask) left.push_back(s);
    asked += static_cast<int>(step.ask.size());
  }
  EXPECT_EQ(asked, 3);  // the last three waiting
  EXPECT_TRUE(step.round_finished);
  EXPECT_FALSE(w.round.has_value());
  EXPECT_EQ(w.updated, kT0 + seconds(3));
  EXPECT_EQ(w.failing.size(), (kMax + 3) / 2);  // every second of the other answers
}

TEST(WatchRoundTest, FailuresAreKeptUntilTheServerAnswersAgain) {
  WatchState w;
  StartWatch(w, {"a", "b"});
  StartRound(w, kT0);
  OnAnswer(w, 1, "a", &kRefused, kT0);
  OnAnswer(w, 1, "b", nullptr, kT0);
  ASSERT_EQ(w.failing.size(), 1u);
  EXPECT_TRUE(w.failing.at("a").Is(server::kRefused));

  StartRound(w, kT0 + seconds(10));
  OnAnswer(w, 2, "b", &kRefused, kT0 + seconds(10));
  EXPECT_EQ(w.failing.size(), 2u);  // a's failure stays while a has not answered
  OnAnswer(w, 2, "a", nullptr, kT0 + seconds(11));
  EXPECT_EQ(w.failing.size(), 1u);
  EXPECT_TRUE(w.failing.contains("b"));
}

TEST(WatchRoundTest, AnswersOfAnotherRoundOrServerDoNotCountForTheRound) {
  WatchState w;
  StartWatch(w, {"a", "b"});
  StartRound(w, kT0);
  EXPECT_FALSE(OnAnswer(w, 7, "a", nullptr, kT0).counted);   // another round's
  EXPECT_FALSE(OnAnswer(w, 1, "zz", nullptr, kT0).counted);  // not asked
  AnswerStep first = OnAnswer(w, 1, "a", nullptr, kT0);
  EXPECT_TRUE(first.counted);
  EXPECT_FALSE(OnAnswer(w, 1, "a", nullptr, kT0).counted);  // twice
  EXPECT_TRUE(w.round.has_value());
  EXPECT_TRUE(OnAnswer(w, 1, "b", nullptr, kT0).round_finished);
}

TEST(WatchRoundTest, StopForgetsTheRoundAndTheFailuresAndANewStartIsANewGeneration) {
  WatchState w;
  StartWatch(w, {"a", "b", "a"});
  EXPECT_EQ(w.servers, (std::vector<std::string>{"a", "b"}));
  const int first = w.generation;
  StartRound(w, kT0);
  OnAnswer(w, 1, "a", &kRefused, kT0);
  StopWatch(w);
  EXPECT_FALSE(w.on);
  EXPECT_FALSE(w.round.has_value());
  EXPECT_TRUE(w.failing.empty());
  EXPECT_FALSE(OnAnswer(w, 1, "b", &kRefused, kT0).counted);  // after the stop: nothing
  EXPECT_TRUE(w.failing.empty());
  EXPECT_TRUE(StartRound(w, kT0).empty());

  StartWatch(w, {"a"});
  EXPECT_GT(w.generation, first);
  EXPECT_EQ(StartRound(w, kT0 + seconds(1)), std::vector<std::string>{"a"});
  EXPECT_FALSE(w.updated.has_value());  // "first round…" again
}

TEST(WatchRoundTest, NoServersMakesARoundThatEndsAtOnce) {
  WatchState w;
  StartWatch(w, {});
  EXPECT_TRUE(StartRound(w, kT0).empty());
  EXPECT_FALSE(w.round.has_value());
  EXPECT_EQ(w.updated, kT0);
  EXPECT_EQ(detail::NextRoundAt(w), kT0 + seconds(10));
}

TEST(WatchRoundTest, TheNextRoundIsDueAnIntervalAfterTheLastStart) {
  WatchState w;
  EXPECT_FALSE(detail::NextRoundAt(w).has_value());
  StartWatch(w, {"a"});
  StartRound(w, kT0);
  EXPECT_EQ(detail::NextRoundAt(w), kT0 + seconds(10));
  w.interval = LongerInterval(w.interval);
  EXPECT_EQ(detail::NextRoundAt(w), kT0 + seconds(30));
}

TEST(WatchRoundTest, AClockSetBackNeitherRushesNorStallsTheRounds) {
  WatchState w;
  StartWatch(w, {"a"});
  StartRound(w, kT0);
  OnAnswer(w, 1, "a", nullptr, kT0 + seconds(1));
  Observe(w, kT0 + seconds(4));
  EXPECT_EQ(UntilNextRound(w), seconds(6));
  Observe(w, kT0 + seconds(3));  // a message made a little earlier, on another thread
  EXPECT_EQ(w.now, kT0 + seconds(4));
  Observe(w, kT0 - std::chrono::hours(1));  // the clock set back an hour
  EXPECT_EQ(w.now, kT0 - std::chrono::hours(1));
  EXPECT_EQ(UntilNextRound(w), seconds(10));  // one interval at most
  Observe(w, kT0 + std::chrono::hours(1));    // and forward
  EXPECT_EQ(UntilNextRound(w), seconds(0));   // due now, but not again and again:
  StartRound(w, w.now);
  EXPECT_EQ(UntilNextRound(w), seconds(10));
  EXPECT_TRUE(CatalogueDue(w, kT0));
  StartCatalogueRead(w, kT0);
  TakeCatalogueRead(w, w.catalogue_seq, true, nullptr, false);
  EXPECT_TRUE(CatalogueDue(w, kT0 - std::chrono::hours(1)));
}

TEST(WatchCatalogueTest, ReadAtTheFirstRoundThenAtMostOnceAMinute) {
  WatchState w;
  StartWatch(w, {"a"});
  EXPECT_TRUE(CatalogueDue(w, kT0));
  const int cache = StartCacheRead(w);
  const int full = StartCatalogueRead(w, kT0);
  EXPECT_GT(full, cache);
  EXPECT_FALSE(CatalogueDue(w, kT0 + seconds(90)));  // one read at a time

  // The web answers first: the cache file's read, arriving later, is older.
  EXPECT_TRUE(TakeCatalogueRead(w, full, true, nullptr, false));
  EXPECT_FALSE(TakeCatalogueRead(w, cache, false, nullptr, false));
  EXPECT_EQ(w.catalogue_applied, full);

  EXPECT_FALSE(CatalogueDue(w, kT0 + seconds(59)));
  EXPECT_TRUE(CatalogueDue(w, kT0 + seconds(60)));
  // A new watch does not read sooner.
  StopWatch(w);
  StartWatch(w, {"a"});
  EXPECT_FALSE(CatalogueDue(w, kT0 + seconds(30)));
}

TEST(WatchCatalogueTest, AFailedReadKeepsTheCountsOfTheLastGoodOne) {
  WatchState w;
  const base::Error broken{"recipes.json: parse error"};
  const int cache = StartCacheRead(w);
  const int full = StartCatalogueRead(w, kT0);
  EXPECT_FALSE(TakeCatalogueRead(w, full, true, &broken, true));
  ASSERT_TRUE(w.catalogue_failure.has_value());
  EXPECT_TRUE(w.catalogue_offline);
  EXPECT_FALSE(w.catalogue_reading);
  // The cache file's catalogue, arriving after the failure, is still the best there is.
  EXPECT_TRUE(TakeCatalogueRead(w, cache, false, nullptr, false));
  EXPECT_TRUE(w.catalogue_failure.has_value());  // only a full read says

  const int next = StartCatalogueRead(w, kT0 + seconds(60));
  EXPECT_TRUE(TakeCatalogueRead(w, next, true, nullptr, false));
  EXPECT_FALSE(w.catalogue_failure.has_value());
  EXPECT_FALSE(w.catalogue_offline);
  // A cache read that finds no file says nothing.
  EXPECT_FALSE(TakeCatalogueRead(w, StartCacheRead(w), false, &broken, false));
  EXPECT_FALSE(w.catalogue_failure.has_value());
}

}  // namespace
}  // namespace ravlin::dashboard
