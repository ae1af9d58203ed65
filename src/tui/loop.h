// The event loop behind tui::Run; a program uses tui/program.h.
#pragma once

#include <unistd.h>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "base/log.h"
#include "tui/tea.h"
#include "tui/terminal.h"

namespace ravlin::tui::detail {

// Messages answered by command threads, waiting for the loop. Pushing after
// Close is dropped: a command may outlive the loop.
template <class Msg>
class MessageQueue {
 public:
  explicit MessageQueue(int wake_fd) : wake_fd_(wake_fd) {}

  void Push(Msg msg) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(msg));
    [[maybe_unused]] auto n = ::write(wake_fd_, "m", 1);  // a full pipe still wakes
  }
  std::deque<Msg> TakeAll() {
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  std::deque<Msg> queue_;
  int wake_fd_;
  bool closed_ = false;
};

// Starts a command: each function on a thread of its own; true when it asks to quit.
template <class Msg>
bool StartCommand(const Cmd<Msg>& cmd, const std::shared_ptr<MessageQueue<Msg>>& queue) {
  if (cmd.is_quit()) return true;
  if (const auto* batch = cmd.batch()) {
    bool quit = false;
    for (const auto& c : *batch) quit = StartCommand(c, queue) || quit;
    return quit;
  }
  if (!cmd.fn()) return false;
  auto run = [fn = cmd.fn(), queue] {
    try {
      queue->Push(fn());
    } catch (const std::exception& e) {
      base::FatalExit(e.what());  // restores the terminal first
    }
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to be had: answer on the loop rather than lose the message
  }
  return false;
}

template <class Msg, class Model, class Init, class Update, class View>
base::Status RunLoop(Model model, Init& init, Update& update, View& view,
                     const ProgramOptions& options) {
  Terminal term(options);
  if (auto started = term.Start(); !started) return started;
  auto queue = std::make_shared<MessageQueue<Msg>>(term.WakeFd());
  bool quit = false;
  bool dirty = true;
  auto handle = [&](Msg msg) {
    auto [next, cmd] = update(std::move(model), std::move(msg));
    model = std::move(next);
    dirty = true;
    if (StartCommand(cmd, queue)) quit = true;
  };

  quit = StartCommand(init(model), queue);
  if (auto size = term.Size(); size && !quit) {
    term.Resize(*size);
    handle(Msg(*size));
  }
  auto next_frame = std::chrono::steady_clock::now();
  while (!quit) {
    auto now = std::chrono::steady_clock::now();
    if (dirty && now >= next_frame) {
      term.Draw(view(model));
      dirty = false;
      next_frame = now + options.frame_interval;
    }
    Events events = term.Wait(dirty ? std::optional(next_frame) : std::nullopt);
    if (events.quit) break;
    for (auto& key : events.keys) {
      if (quit) break;
      handle(Msg(std::move(key)));
    }
    if (events.size && !quit) {
      term.Resize(*events.size);
      handle(Msg(*events.size));
    }
    for (auto& msg : queue->TakeAll()) {
      if (quit) break;
      handle(std::move(msg));
    }
  }
  queue->Close();
  term.Restore();
  return {};
}

}  // namespace ravlin::tui::detail
