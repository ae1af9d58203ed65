// The live view's bookkeeping ("w"): whether it watches, its interval, the round
// that runs (which servers wait, which are being asked), which servers fail and
// when the catalogue is due. Pure: every time is handed in.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/round_plan.h"

namespace ravlin::dashboard {

using WatchClock = std::chrono::system_clock;
using WatchTime = WatchClock::time_point;

// The intervals "+" and "-" step through, shortest first.
inline constexpr std::array<std::chrono::seconds, 6> kWatchIntervals = {
    std::chrono::seconds(2),  std::chrono::seconds(5),  std::chrono::seconds(10),
    std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(300)};
inline constexpr std::chrono::seconds kDefaultWatchInterval{10};
// Servers asked at once; the others of a round wait for a free place.
inline constexpr std::size_t kMaxServersInFlight = 64;
// The catalogue is read at the first round, then at most this often.
inline constexpr std::chrono::seconds kCatalogueEvery{60};

// The next longer ("+") and shorter ("-") interval; the ends stay where they are.
// An interval off the list steps to its nearest neighbour on the list.
std::chrono::seconds LongerInterval(std::chrono::seconds interval);
std::chrono::seconds ShorterInterval(std::chrono::seconds interval);

// One round: every watched server asked once, at most kMaxServersInFlight at a
// time (the places are counted as the poll counts its own).
struct WatchRound : server::RoundPlan {
  int id = 0;
  WatchTime started{};
};

struct WatchState {
  bool on = false;
  // Counts the starts of the watch: what an earlier watch asked is dropped.
  int generation = 0;
  std::chrono::seconds interval = kDefaultWatchInterval;
  std::vector<std::string> servers;  // every configured app's server, each once, sorted
  std::optional<WatchRound> round;   // the round that runs
  int rounds_started = 0;
  // The interval ended while a round still ran (or the connections of an
  // earlier watch were still being closed): the next starts when that ends.
  bool round_due = false;
  // The kept connections are being closed after "w" turned the watch off; not
  // reset by StartWatch or StopWatch.
  bool closing = false;
  std::optional<WatchTime> round_started;                   // of the newest round
  std::optional<WatchTime> updated;                         // the end of the last finished round
  WatchTime now{};                                          // the newest time a message brought
  std::map<std::string, base::Error, std::less<>> failing;  // server -> its newest failure
  // The catalogue, read beside the servers. Not reset by "w": a minute is a
  // minute whichever watch it fell in.
  bool catalogue_reading = false;                // a read (freshness check included) runs
  std::optional<WatchTime> catalogue_started;    // of the newest read
  int catalogue_seq = 0;                         // numbers handed to reads, newest last
  int catalogue_applied = 0;                     // the number of the read the counts use
  std::optional<base::Error> catalogue_failure;  // the newest read failed
  bool catalogue_offline = false;                // the newest read found the web unreachable
  // The pool, as the newest answer found it: servers dialled at each use (no room
  // to keep theirs), and the clients it keeps at most.
  std::size_t unkept = 0;
  std::size_t kept_bound = 0;
  // Task requests made by the answers of this watch (none while all is well).
  std::size_t task_requests = 0;
};

// "w" on: a new generation over these servers; the first round is started by
// StartRound. Failures of an earlier watch are forgotten.
void StartWatch(WatchState& w, std::vector<std::string> servers);
// "w" off: nothing runs, nothing is due, nothing fails.
void StopWatch(WatchState& w);

// A round starts at `now` unless one runs (then nothing changes). Gives the
// servers to ask at once, at most kMaxServersInFlight; the others wait.
std::vector<std::string> StartRound(WatchState& w, WatchTime now);

// What an answer does to the round.
struct AnswerStep {
  bool counted = false;          // the answer belongs to the running round
  std::vector<std::string> ask;  // servers to ask now, in the freed places
  bool round_finished = false;   // it was the round's last answer
};

// A server's answer to round `round_id` at `now`: `failure` is its error, none
// when it answered. The server's failure is kept or cleared in any case (an
// answer is news whichever round asked).
AnswerStep OnAnswer(WatchState& w, int round_id, const std::string& server,
                    const base::Error* failure, WatchTime now);

// A time a message brought: `now` moves on to it. One a little older (messages made
// on other threads arrive out of order) leaves it; one far older is the clock set back.
void Observe(WatchState& w, WatchTime time);

// How long from `now` until then, within [0, interval] whatever the clock did.
std::optional<std::chrono::milliseconds> UntilNextRound(const WatchState& w);

// Whether a catalogue read is to start with a round at `now`: none is running,
// and none has started in this watch or the last started kCatalogueEvery ago.
bool CatalogueDue(const WatchState& w, WatchTime now);
// A read of the catalogue (freshness check and all) starts: gives its number.
int StartCatalogueRead(WatchState& w, WatchTime now);
// A read of the cache file alone (the counts until the web answers): its number.
int StartCacheRead(WatchState& w);
// A read's result arrives: `failure` is its error, none when it read a
// catalogue; `offline` that it found the web unreachable (and fell back to the
// cache file). Gives whether its catalogue is newer than the one the counts
// use, and is from now on the one they use. Only a full read says whether the
// catalogue fails or is offline; a cache read that fails (no file yet) is silent.
bool TakeCatalogueRead(WatchState& w, int seq, bool full_read, const base::Error* failure,
                       bool offline);

namespace detail {
// When the interval of the newest round ends; none while no round has started.
std::optional<WatchTime> NextRoundAt(const WatchState& w);
}  // namespace detail

}  // namespace ravlin::dashboard
