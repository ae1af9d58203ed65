// The event loop behind tui::Run; a program uses tui/program.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/log.h"
#include "tui/commands.h"
#include "tui/messages.h"
#include "tui/sender.h"
#include "tui/terminal.h"

namespace ravlin::tui::detail {

// Runs the program until it quits (status 0) or asks for a fatal end (its line
// written once the terminal is restored, status 1); an error when the terminal
// cannot be prepared. Every command thread has been stopped and joined on return.
template <class Msg, class Model, class Init, class Update, class View>
base::Result<int> RunLoop(Model model, Init& init, Update& update, View& view,
                          const ProgramOptions& options, const Sender<Msg>& sender) {
  Terminal term(options);
  if (auto opened = term.Open(); !opened) return base::Fail(opened.error());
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
      return base::Fail(started.error());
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
      term.Draw(view(model), std::exchange(commands.bell, false));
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
    commands.Reap();
  }
  queue->Close();  // an answer from now on is dropped
  term.Restore();
  commands.StopAll(kCommandStopBound);
  if (commands.fatal) return base::LogFatal(*commands.fatal);
  return 0;
}

}  // namespace ravlin::tui::detail
