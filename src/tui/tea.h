// The model–update–view contract: key and window-size messages, and commands.
// A program's messages are one closed std::variant of its own; widgets answer
// with commands of their own message types, which the program maps into it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tui/keys.h"

namespace ravlin::tui {

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// A command: nothing, a function run on a thread of its own that answers one
// message, a batch run side by side, or the request to quit.
template <class Msg>
class Cmd {
 public:
  Cmd() = default;
  Cmd(std::nullptr_t) {}
  template <class F>
    requires std::is_invocable_r_v<Msg, F>
  Cmd(F fn) : fn_(std::move(fn)) {}

  static Cmd Quit() {
    Cmd c;
    c.quit_ = true;
    return c;
  }
  static Cmd Batch(std::vector<Cmd> cmds) {
    std::erase_if(cmds, [](const Cmd& c) { return c.empty(); });
    if (cmds.empty()) return {};
    if (cmds.size() == 1) return std::move(cmds.front());
    Cmd c;
    c.batch_ = std::make_shared<std::vector<Cmd>>(std::move(cmds));
    return c;
  }

  bool empty() const { return !fn_ && !batch_ && !quit_; }
  explicit operator bool() const { return !empty(); }
  bool is_quit() const { return quit_; }
  const std::vector<Cmd>* batch() const { return batch_.get(); }
  const std::function<Msg()>& fn() const { return fn_; }

  // The same command answering in another message type.
  template <class To, class F>
  Cmd<To> Map(F convert) const {
    if (quit_) return Cmd<To>::Quit();
    if (batch_) {
      std::vector<Cmd<To>> out;
      for (const auto& c : *batch_) out.push_back(c.template Map<To>(convert));
      return Cmd<To>::Batch(std::move(out));
    }
    if (!fn_) return {};
    return Cmd<To>([fn = fn_, convert]() -> To { return convert(fn()); });
  }

 private:
  std::function<Msg()> fn_;
  std::shared_ptr<std::vector<Cmd>> batch_;
  bool quit_ = false;
};

// A command that waits `d` on its own thread, then answers make(now).
template <class Msg, class F>
Cmd<Msg> Tick(std::chrono::milliseconds d, F make) {
  return Cmd<Msg>([d, make]() -> Msg {
    std::this_thread::sleep_for(d);
    return make(std::chrono::system_clock::now());
  });
}

}  // namespace ravlin::tui
