// Key messages: the kind of key, the characters typed, and whether Alt was held.
#pragma once

#include <string>
#include <string_view>

namespace ravlin::tui {

// clang-format off
enum class KeyType {
  kText,  // printable characters; see KeyMsg::text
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
// clang-format on

struct KeyMsg {
  KeyType type = KeyType::kText;
  std::string text;  // UTF-8 text typed: every printable character of one read, or " "
  bool alt = false;

  // "alt+" when Alt was held, then the characters, or the special key's name;
  // a special key without a name gives "" as a whole.
  std::string Name() const;

  bool operator==(const KeyMsg&) const = default;
};

namespace detail {
// The name of a special key ("enter", "pgdown", "ctrl+d", "shift+right", ...);
// "" for kText and kUnknown.
std::string_view KeyTypeName(KeyType type);
}  // namespace detail

}  // namespace ravlin::tui
