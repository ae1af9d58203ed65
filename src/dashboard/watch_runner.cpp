#include "dashboard/watch_runner.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "dashboard/help.h"
#include "dashboard/watch.h"

namespace ravlin::dashboard {
namespace {

// The answers of the commands, taken in the order they come.
class Answers {
 public:
  void Put(Msg msg) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(msg));
    }
    ready_.notify_one();
  }
  std::optional<Msg> Take(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    if (!ready_.wait_until(lock, until, [&] { return !queue_.empty(); })) return std::nullopt;
    Msg msg = std::move(queue_.front());
    queue_.pop_front();
    return msg;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Msg> queue_;
};

class Runner {
 public:
  ~Runner() {
    for (auto& thread : threads_) thread.request_stop();
  }  // then joined, before answers_ goes

  // Each function on a thread of its own; a message due now at once; a later one
  // is the interval's end, which the caller decides.
  void Start(const Cmd& cmd) {
    if (const auto* children = cmd.Children()) {
      for (const auto& c : *children) Start(c);
    } else if (const auto* delay = cmd.Delayed()) {
      if (delay->after.count() == 0) answers_.Put(delay->make(WatchClock::now()));
    } else if (const auto& fn = cmd.Function()) {
      threads_.emplace_back(
          [this, fn](std::stop_token stop) { answers_.Put(fn(std::move(stop))); });
    }
  }

  std::optional<Msg> Take(std::chrono::steady_clock::time_point until) {
    return answers_.Take(until);
  }

 private:
  Answers answers_;  // outlives the threads
  std::vector<std::jthread> threads_;
};

}  // namespace

bool RunRound(Model& m, std::chrono::milliseconds limit,
              const std::function<bool(const Model&)>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  Runner runner;
  auto deliver = [&](Msg msg) {
    auto [next, cmd] = Update(std::move(m), std::move(msg));
    m = std::move(next);
    runner.Start(cmd);
  };
  const int round =
      m.watch.rounds_started + 1;  // the one started here, or right after the one that runs
  if (m.watch.on) {
    deliver(WatchTickMsg{WatchClock::now(), m.watch.generation});
  } else {
    runner.Start(ToggleWatch(m));  // as "w" starts the watch
  }
  auto finished = [&] {
    if (done) return done(m);
    return m.watch.rounds_started >= round && !m.watch.round;
  };
  while (!finished()) {
    auto msg = runner.Take(until);
    if (!msg) return false;
    deliver(std::move(*msg));
  }
  return true;
}

}  // namespace ravlin::dashboard
