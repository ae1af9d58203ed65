// The model–update–view contract: key and window-size messages, and commands.
// A program's messages are one closed std::variant of its own; widgets answer
// with commands of their own message types, which the program maps into it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tui/keys.h"

namespace ravlin::tui {

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// The size of the terminal on the loop's input descriptor, measured once as the
// loop starts, or the system's error when that descriptor is no terminal. Sent
// before the first WindowSizeMsg, and only to programs whose Msg can hold it.
struct InputSizeMsg {
  base::Result<WindowSizeMsg> size;
};

// A message the loop makes itself once `after` has passed: no thread waits for
// it. A new delay with the same non-empty key replaces one still pending.
template <class Msg>
struct Delay {
  std::chrono::milliseconds after{0};
  std::function<Msg(std::chrono::system_clock::time_point)> make;
  std::string key;
};

// The function of a command: it answers one message, and may look at the stop
// token the loop requests when it ends. Called without one, it runs unstoppable.
template <class Msg>
class CommandFunction {
 public:
  CommandFunction() = default;
  explicit CommandFunction(std::function<Msg(std::stop_token)> fn) : fn_(std::move(fn)) {}

  Msg operator()(std::stop_token stop = {}) const { return fn_(std::move(stop)); }
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  std::function<Msg(std::stop_token)> fn_;
};

// A command: nothing, a function run on a thread the loop owns that answers one
// message (`Msg()`, or `Msg(std::stop_token)` for one that stops when asked), a
// delayed message, a batch run side by side, the request to quit, or the
// request to end the program with a fatal error (the terminal restored first), or
// the terminal's bell, rung once with the next frame.
template <class Msg>
class Cmd {
 public:
  Cmd() = default;
  Cmd(std::nullptr_t) {}
  template <class F>
  requires std::is_invocable_r_v<Msg, F&> Cmd(F fn)
      : fn_([f = std::move(fn)](std::stop_token) mutable -> Msg { return f(); }) {}
  template <class F>
  requires(std::is_invocable_r_v<Msg, F&, std::stop_token> && !std::is_invocable_r_v<Msg, F&>)
      Cmd(F fn)
      : fn_([f = std::move(fn)](std::stop_token stop) mutable -> Msg {
          return f(std::move(stop));
        }) {}

  static Cmd Quit() {
    Cmd c;
    c.quit_ = true;
    return c;
  }
  static Cmd Bell() {
    Cmd c;
    c.bell_ = true;
    return c;
  }
  static Cmd Fatal(std::string message) {
    Cmd c;
    c.fatal_ = std::make_shared<const std::string>(std::move(message));
    return c;
  }
  static Cmd After(std::chrono::milliseconds after,
                   std::function<Msg(std::chrono::system_clock::time_point)> make,
                   std::string key = {}) {
    Cmd c;
    c.delay_ =
        std::make_shared<const Delay<Msg>>(Delay<Msg>{after, std::move(make), std::move(key)});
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

  bool empty() const { return !fn_ && !batch_ && !quit_ && !bell_ && !delay_ && !fatal_; }
  explicit operator bool() const { return !empty(); }
  bool IsQuit() const { return quit_; }
  bool IsBell() const { return bell_; }
  const std::vector<Cmd>* Children() const { return batch_.get(); }
  const CommandFunction<Msg>& Function() const { return fn_; }
  const Delay<Msg>* Delayed() const { return delay_.get(); }
  const std::string* FatalMessage() const { return fatal_.get(); }

  // The same command answering in another message type.
  template <class To, class F>
  Cmd<To> Map(F convert) const {
    if (quit_) return Cmd<To>::Quit();
    if (bell_) return Cmd<To>::Bell();
    if (fatal_) return Cmd<To>::Fatal(*fatal_);
    if (batch_) {
      std::vector<Cmd<To>> out;
      for (const auto& c : *batch_) out.push_back(c.template Map<To>(convert));
      return Cmd<To>::Batch(std::move(out));
    }
    if (delay_) {
      return Cmd<To>::After(
          delay_->after,
          [make = delay_->make, convert](std::chrono::system_clock::time_point t) -> To {
            return convert(make(t));
          },
          delay_->key);
    }
    if (!fn_) return {};
    return Cmd<To>(
        [fn = fn_, convert](std::stop_token stop) -> To { return convert(fn(std::move(stop))); });
  }

 private:
  CommandFunction<Msg> fn_;
  std::shared_ptr<std::vector<Cmd>> batch_;
  std::shared_ptr<const Delay<Msg>> delay_;
  std::shared_ptr<const std::string> fatal_;
  bool quit_ = false;
  bool bell_ = false;
};

// The message make(now) once `after` has passed, made on the loop; a later
// After with the same non-empty key replaces this one while it is pending.
template <class Msg, class F>
Cmd<Msg> After(std::chrono::milliseconds after, F make, std::string key = {}) {
  return Cmd<Msg>::After(after, std::move(make), std::move(key));
}

}  // namespace ravlin::tui
