/*
 * Keeps the watch's state by plain computation: times come in as arguments, and the servers to ask
 * go out as lists for the caller to act on. StartRound hands out the first servers, OnAnswer
 * refills the freed places, and the round is over once none is being asked. Catalogue reads are
 * numbered apart from rounds and generations, so stopping the watch doesn't disturb them.
 */
#include "dashboard/watch_round.h"

#include <algorithm>
#include <utility>

namespace ravlin::dashboard {

// Finds the first listed interval above this one: 10 s gives 30 s, 7 s gives 10 s. 300 s stays,
// and so does anything longer.
std::chrono::seconds LongerInterval(std::chrono::seconds interval) {
  auto next = std::upper_bound(kWatchIntervals.begin(), kWatchIntervals.end(), interval);
  return next == kWatchIntervals.end() ? std::max(interval, kWatchIntervals.back()) : *next;
}

// Takes the entry before the first one that isn't shorter: 10 s and 7 s both give 5 s, and 400 s
// gives 300 s. 2 s stays.
std::chrono::seconds ShorterInterval(std::chrono::seconds interval) {
  auto at = std::lower_bound(kWatchIntervals.begin(), kWatchIntervals.end(), interval);
  return at == kWatchIntervals.begin() ? std::min(interval, kWatchIntervals.front()) : *(at - 1);
}

void StartWatch(WatchState& w, std::vector<std::string> servers) {
  // Sorted first because std::unique removes only neighbouring repeats.
  std::sort(servers.begin(), servers.end());
  servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
  StopWatch(w);
  w.on = true;
  ++w.generation;
  w.servers = std::move(servers);
}

void StopWatch(WatchState& w) {
  w.on = false;
  w.servers.clear();
  w.round.reset();
  w.round_due = false;
  w.round_started.reset();
  w.updated.reset();
  w.failing.clear();
  w.unkept = 0;
  w.kept_bound = 0;
  w.task_requests = 0;
}

std::vector<std::string> StartRound(WatchState& w, WatchTime now) {
  if (!w.on || w.round) return {};
  WatchRound round;
  // The count isn't reset by StopWatch, so a later watch doesn't reuse a round's number.
  round.id = ++w.rounds_started;
  round.started = now;
  round.waiting.assign(w.servers.begin(), w.servers.end());
  round.in_flight = kMaxServersInFlight;
  w.round = std::move(round);
  w.round_started = now;
  w.round_due = false;
  std::vector<std::string> ask = w.round->Take();
  if (w.round->asking.empty()) {  // no server to ask: over at once
    w.round.reset();
    w.updated = now;
  }
  return ask;
}

AnswerStep OnAnswer(WatchState& w, int round_id, const std::string& server,
                    const base::Error* failure, WatchTime now) {
  AnswerStep step;
  if (!w.on) return step;
  if (failure) {
    w.failing.insert_or_assign(server, *failure);
  } else {
    w.failing.erase(server);
  }
  // An answer to an older round stops at the number check, before Answered could touch the running
  // round's places.
  if (!w.round || w.round->id != round_id || !w.round->Answered(server)) return step;
  step.counted = true;
  step.ask = w.round->Take();
  if (w.round->asking.empty()) {
    w.round.reset();
    w.updated = now;
    step.round_finished = true;
  }
  return step;
}

std::optional<WatchTime> detail::NextRoundAt(const WatchState& w) {
  if (!w.round_started) return std::nullopt;
  return *w.round_started + w.interval;
}

void Observe(WatchState& w, WatchTime time) {
  constexpr auto kOutOfOrder = std::chrono::seconds(5);
  // With `now` at 100 s, a time of 98 s or 95 s is ignored, while 94 s is taken as a clock set
  // back.
  if (time >= w.now || w.now - time > kOutOfOrder) w.now = time;
}

std::optional<std::chrono::milliseconds> UntilNextRound(const WatchState& w) {
  auto at = detail::NextRoundAt(w);
  if (!at) return std::nullopt;
  // Rounded up so that the timer doesn't end before the interval does: 1500.2 ms becomes 1501 ms.
  // The clamp gives 0 for an overdue round and the whole interval after a clock set back by an
  // hour.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - w.now);
  return std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), w.interval);
}

// A read begun at 0 s makes the next due at 60 s, not at 59 s; one that still runs blocks it
// however long it takes.
bool CatalogueDue(const WatchState& w, WatchTime now) {
  if (w.catalogue_reading) return false;
  // A clock set back makes it due too, rather than not for as long as it went back.
  return !w.catalogue_started || now < *w.catalogue_started ||
         now - *w.catalogue_started >= kCatalogueEvery;
}

int StartCatalogueRead(WatchState& w, WatchTime now) {
  w.catalogue_reading = true;
  w.catalogue_started = now;
  return ++w.catalogue_seq;
}

int StartCacheRead(WatchState& w) { return ++w.catalogue_seq; }

bool TakeCatalogueRead(WatchState& w, int seq, bool full_read, const base::Error* failure,
                       bool offline) {
  if (full_read) {
    w.catalogue_reading = false;
    w.catalogue_failure = failure ? std::optional<base::Error>(*failure) : std::nullopt;
    w.catalogue_offline = offline;
  }
  // If web read 2 arrives before cache read 1, `catalogue_applied` is 2 and the cache's result is
  // refused. A failure leaves the number alone, so the counts keep their catalogue.
  if (failure || seq <= w.catalogue_applied) return false;
  w.catalogue_applied = seq;
  return true;
}

}  // namespace ravlin::dashboard
