// The commands of a running event loop: function commands on threads the loop
// owns, delays in its timer queue, and the requests to quit or to end.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "tui/messages.h"
#include "tui/sender.h"
#include "tui/timer_queue.h"

namespace ravlin::tui::detail {

using Clock = std::chrono::steady_clock;

// How long the loop, once ended, waits for its running commands after asking them to stop.
inline constexpr std::chrono::milliseconds kCommandStopBound{500};

// Commands as the loop runs them: each function on a thread the loop owns (its
// stop requested and the thread joined when the loop ends, reaped as soon as it
// has answered), each delay an entry of the timer queue, and the requests to
// quit or to end the program.
template <class Msg>
class Commands {
 public:
  using Make = std::function<Msg(std::chrono::system_clock::time_point)>;

  explicit Commands(std::shared_ptr<MessageQueue<Msg>> queue)
      : queue_(std::move(queue)), finished_(std::make_shared<Finished>()) {}
  ~Commands() { StopAll(kCommandStopBound); }
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  void Start(const Cmd<Msg>& cmd, Clock::time_point now) {
    if (cmd.IsQuit()) {
      quit = true;
    } else if (cmd.IsBell()) {
      bell = true;
    } else if (const auto* message = cmd.FatalMessage()) {
      if (!fatal) fatal = *message;
    } else if (const auto* batch = cmd.Children()) {
      for (const auto& c : *batch) Start(c, now);
    } else if (const auto* delay = cmd.Delayed()) {
      timers.Add(now + delay->after, delay->make, delay->key);
    } else if (cmd.Function()) {
      Spawn(cmd.Function());
    }
  }

  // The loop ends: the user quit, or the process is to end with `fatal`.
  bool Done() const { return quit || fatal.has_value(); }

  // Joins the threads of the commands that have answered.
  void Reap() {
    std::erase_if(running_, [](Running& r) {
      if (!r.done->load()) return false;
      r.thread.join();  // past its answer: it ends at once
      return true;
    });
  }

  // Asks every running command to stop and joins each that ends within `bound`.
  // One that ignores its stop token past the bound is left to end by itself
  // (its answer goes nowhere), rather than hold the program open.
  void StopAll(std::chrono::milliseconds bound) {
    for (auto& r : running_) r.thread.request_stop();
    const auto deadline = Clock::now() + bound;
    {
      std::unique_lock lock(finished_->mu);
      finished_->cv.wait_until(lock, deadline, [&] {
        return std::all_of(running_.begin(), running_.end(),
                           [](const Running& r) { return r.done->load(); });
      });
    }
    for (auto& r : running_) {
      if (r.done->load()) {
        r.thread.join();
      } else {
        base::log::Debug("a command did not stop within {} ms", bound.count());
        r.thread.detach();
      }
    }
    running_.clear();
  }

  size_t RunningCount() const { return running_.size(); }

  TimerQueue<Make> timers;
  bool quit = false;
  bool bell = false;  // rung with the next frame
  std::optional<std::string> fatal;

 private:
  struct Finished {
    std::mutex mu;
    std::condition_variable cv;
  };
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Spawn(const CommandFunction<Msg>& fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto run = [fn, queue = queue_, finished = finished_, done](std::stop_token stop) {
      std::optional<typename MessageQueue<Msg>::Entry> answer;
      try {
        answer.emplace(fn(std::move(stop)));
      } catch (const std::exception& e) {
        answer.emplace(FatalRequest{e.what()});  // the loop restores the terminal and ends
      }
      {
        // Marked before the push wakes the loop, so that the loop reaps it then.
        std::lock_guard lock(finished->mu);
        done->store(true);
      }
      finished->cv.notify_all();
      queue->Push(std::move(*answer));  // dropped once the loop has closed the queue
    };
    try {
      running_.push_back(Running{std::jthread(run), done});
    } catch (const std::system_error&) {
      run(std::stop_token());  // no thread to be had: answer on the loop rather than lose it
    }
  }

  std::shared_ptr<MessageQueue<Msg>> queue_;
  std::shared_ptr<Finished> finished_;
  std::vector<Running> running_;
};

}  // namespace ravlin::tui::detail
