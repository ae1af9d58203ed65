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

namespace ravlin::tui {

enum class KeyType {
  kRunes,  // printable characters; see KeyMsg::runes
  kSpace,
  kEnter,
  kTab,
  kShiftTab,
  kEsc,
  kBackspace,  // DEL (0x7f)
  kDelete,
  kInsert,
  kUp, kDown, kLeft, kRight,
  kShiftUp, kShiftDown, kShiftLeft, kShiftRight,
  kCtrlUp, kCtrlDown, kCtrlLeft, kCtrlRight,
  kHome, kEnd, kShiftHome, kShiftEnd, kCtrlHome, kCtrlEnd,
  kPgUp, kPgDown, kCtrlPgUp, kCtrlPgDown,
  kCtrlAt,  // NUL
  kCtrlA, kCtrlB, kCtrlC, kCtrlD, kCtrlE, kCtrlF, kCtrlG, kCtrlH, /* ctrl+i is tab */
  kCtrlJ, kCtrlK, kCtrlL, /* ctrl+m is enter */ kCtrlN, kCtrlO, kCtrlP, kCtrlQ,
  kCtrlR, kCtrlS, kCtrlT, kCtrlU, kCtrlV, kCtrlW, kCtrlX, kCtrlY, kCtrlZ,
  kCtrlBackslash, kCtrlCloseBracket, kCtrlCaret, kCtrlUnderscore,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kUnknown,  // a sequence without a name
};

// The name of a special key ("enter", "pgdown", "ctrl+d", "shift+right", ...);
// "" for kRunes and kUnknown.
std::string_view KeyTypeName(KeyType type);

struct KeyMsg {
  KeyType type = KeyType::kRunes;
  std::string runes;  // UTF-8 text typed: every printable character of one read, or " "
  bool alt = false;

  // "alt+" when Alt was held, then the characters, or the special key's name;
  // a special key without a name gives "" as a whole.
  std::string String() const;
};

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
