// The event loop behind tui::Run; a program uses tui/program.h.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/log.h"
#include "tui/sender.h"
#include "tui/tea.h"
#include "tui/terminal.h"
#include "tui/timer_queue.h"

namespace ravlin::tui::detail {

using Clock = std::chrono::steady_clock;

// Commands as the loop runs them: each function on a thread of its own, each
// delay an entry of the timer queue, and the requests to quit or to end the process.
template <class Msg>
class Commands {
 public:
  using Make = std::function<Msg(std::chrono::system_clock::time_point)>;

  explicit Commands(std::shared_ptr<MessageQueue<Msg>> queue) : queue_(std::move(queue)) {}

  void Start(const Cmd<Msg>& cmd, Clock::time_point now) {
    if (cmd.IsQuit()) {
      quit = true;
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

  TimerQueue<Make> timers;
  bool quit = false;
  std::optional<std::string> fatal;

 private:
  void Spawn(const std::function<Msg()>& fn) {
    auto run = [fn, queue = queue_] {
      try {
        queue->Push(fn());
      } catch (const std::exception& e) {
        queue->Push(FatalRequest{e.what()});  // the loop restores the terminal and exits
      }
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread to be had: answer on the loop rather than lose the message
    }
  }

  std::shared_ptr<MessageQueue<Msg>> queue_;
};

template <class Msg, class Model, class Init, class Update, class View>
base::Status RunLoop(Model model, Init& init, Update& update, View& view,
                     const ProgramOptions& options, const Sender<Msg>& sender) {
  Terminal term(options);
  if (auto opened = term.Open(); !opened) return opened;
  const auto& queue = QueueOf(sender);
  queue->Open(term.WakeFd());
  Commands<Msg> commands(queue);
  bool dirty = true;
  auto handle = [&](Msg msg) {
    auto [next, cmd] = update(std::move(model), std::move(msg));
    model = std::move(next);
    dirty = true;
    commands.Start(cmd, Clock::now());
  };

  commands.Start(init(model), Clock::now());
  if constexpr (std::is_constructible_v<Msg, InputSizeMsg>) {
    if (!commands.Done()) handle(Msg(InputSizeMsg{TerminalSize(options.input_fd)}));
  }
  // Prepared only now: a program that ends on its first messages (standard
  // input no terminal) leaves the terminal as it was, not a byte written.
  if (!commands.Done()) {
    if (auto started = term.Start(); !started) {
      queue->Close();
      return started;
    }
  }
  if (auto size = term.Size(); size && !commands.Done()) {
    term.Resize(*size);
    handle(Msg(*size));
  }
  auto next_frame = Clock::now();
  while (!commands.Done()) {
    auto now = Clock::now();
    if (dirty && now >= next_frame) {
      term.Draw(view(model));
      dirty = false;
      next_frame = now + options.frame_interval;
    }
    std::optional<Clock::time_point> wake = commands.timers.NextDeadline();
    if (dirty && (!wake || next_frame < *wake)) wake = next_frame;
    Events events = term.Wait(wake);
    if (events.quit) break;
    for (auto& key : events.keys) {
      if (commands.Done()) break;
      handle(Msg(std::move(key)));
    }
    if (events.size && !commands.Done()) {
      term.Resize(*events.size);
      handle(Msg(*events.size));
    }
    for (auto& entry : queue->TakeAll()) {
      if (commands.Done()) break;
      if (auto* failed = std::get_if<FatalRequest>(&entry)) {
        commands.fatal = std::move(failed->message);
      } else {
        handle(std::move(std::get<Msg>(entry)));
      }
    }
    // The timers due now, in order; timers they start wait for the next round.
    now = Clock::now();
    for (size_t n = commands.timers.DueCount(now); n > 0 && !commands.Done(); --n) {
      auto make = commands.timers.PopDue(now);
      if (!make) break;  // a due timer was replaced by one that is not due yet
      handle((*make)(std::chrono::system_clock::now()));
    }
  }
  queue->Close();
  term.Restore();
  if (commands.fatal) base::FatalExit(*commands.fatal);
  return {};
}

}  // namespace ravlin::tui::detail
