/*
 * Gives keys their printable names. The pairs in kNames are spread at compile time into an array
 * indexed by key type, KeyTypeName reads that array, and KeyMsg::Name puts the Alt prefix before
 * the result or before the typed text. A key type added without a pair here compiles but has an
 * empty name.
 */
#include "tui/keys.h"

#include <array>
#include <utility>

namespace ravlin::tui {
namespace {

// Key names as terminal programs print them ("ctrl+d", "pgdown", "shift+right").
constexpr std::pair<KeyType, std::string_view> kNames[] = {
    {KeyType::kSpace, " "},
    {KeyType::kEnter, "enter"},
    {KeyType::kTab, "tab"},
    {KeyType::kShiftTab, "shift+tab"},
    {KeyType::kEsc, "esc"},
    {KeyType::kBackspace, "backspace"},
    {KeyType::kDelete, "delete"},
    {KeyType::kInsert, "insert"},
    {KeyType::kUp, "up"},
    {KeyType::kDown, "down"},
    {KeyType::kLeft, "left"},
    {KeyType::kRight, "right"},
    {KeyType::kShiftUp, "shift+up"},
    {KeyType::kShiftDown, "shift+down"},
    {KeyType::kShiftLeft, "shift+left"},
    {KeyType::kShiftRight, "shift+right"},
    {KeyType::kCtrlUp, "ctrl+up"},
    {KeyType::kCtrlDown, "ctrl+down"},
    {KeyType::kCtrlLeft, "ctrl+left"},
    {KeyType::kCtrlRight, "ctrl+right"},
    {KeyType::kHome, "home"},
    {KeyType::kEnd, "end"},
    {KeyType::kShiftHome, "shift+home"},
    {KeyType::kShiftEnd, "shift+end"},
    {KeyType::kCtrlHome, "ctrl+home"},
    {KeyType::kCtrlEnd, "ctrl+end"},
    {KeyType::kPgUp, "pgup"},
    {KeyType::kPgDown, "pgdown"},
    {KeyType::kCtrlPgUp, "ctrl+pgup"},
    {KeyType::kCtrlPgDown, "ctrl+pgdown"},
    {KeyType::kCtrlAt, "ctrl+@"},
    {KeyType::kCtrlA, "ctrl+a"},
    {KeyType::kCtrlB, "ctrl+b"},
    {KeyType::kCtrlC, "ctrl+c"},
    {KeyType::kCtrlD, "ctrl+d"},
    {KeyType::kCtrlE, "ctrl+e"},
    {KeyType::kCtrlF, "ctrl+f"},
    {KeyType::kCtrlG, "ctrl+g"},
    {KeyType::kCtrlH, "ctrl+h"},
    {KeyType::kCtrlJ, "ctrl+j"},
    {KeyType::kCtrlK, "ctrl+k"},
    {KeyType::kCtrlL, "ctrl+l"},
    {KeyType::kCtrlN, "ctrl+n"},
    {KeyType::kCtrlO, "ctrl+o"},
    {KeyType::kCtrlP, "ctrl+p"},
    {KeyType::kCtrlQ, "ctrl+q"},
    {KeyType::kCtrlR, "ctrl+r"},
    {KeyType::kCtrlS, "ctrl+s"},
    {KeyType::kCtrlT, "ctrl+t"},
    {KeyType::kCtrlU, "ctrl+u"},
    {KeyType::kCtrlV, "ctrl+v"},
    {KeyType::kCtrlW, "ctrl+w"},
    {KeyType::kCtrlX, "ctrl+x"},
    {KeyType::kCtrlY, "ctrl+y"},
    {KeyType::kCtrlZ, "ctrl+z"},
    {KeyType::kCtrlBackslash, "ctrl+\\"},
    {KeyType::kCtrlCloseBracket, "ctrl+]"},
    {KeyType::kCtrlCaret, "ctrl+^"},
    {KeyType::kCtrlUnderscore, "ctrl+_"},
    {KeyType::kF1, "f1"},
    {KeyType::kF2, "f2"},
    {KeyType::kF3, "f3"},
    {KeyType::kF4, "f4"},
    {KeyType::kF5, "f5"},
    {KeyType::kF6, "f6"},
    {KeyType::kF7, "f7"},
    {KeyType::kF8, "f8"},
    {KeyType::kF9, "f9"},
    {KeyType::kF10, "f10"},
    {KeyType::kF11, "f11"},
    {KeyType::kF12, "f12"},
};

// The size relies on kUnknown being the last enumerator. Types without a pair, kText and kUnknown,
// keep the empty view from t{}. The order of kNames does not matter, as each name is stored at its
// type's own index.
constexpr auto kNameTable = [] {
  std::array<std::string_view, static_cast<size_t>(KeyType::kUnknown) + 1> t{};
  for (const auto& [type, name] : kNames) t[static_cast<size_t>(type)] = name;
  return t;
}();

}  // namespace

std::string_view detail::KeyTypeName(KeyType type) {
  auto i = static_cast<size_t>(type);
  // The bounds check covers values cast from outside the enumeration; a negative one turns into a
  // huge index and gets the empty name. The views point at string literals, so they stay valid for
  // the whole run.
  return i < kNameTable.size() ? kNameTable[i] : std::string_view{};
}

std::string KeyMsg::Name() const {
  std::string out = alt ? "alt+" : "";
  // Typed text is its own name, so the word "enter" arriving in one read has the same name as the
  // Enter key; only the type tells them apart.
  if (type == KeyType::kText) return out + text;
  std::string_view name = detail::KeyTypeName(type);
  // Tested before the prefix is used, so that Alt with a nameless key gives "" and not "alt+".
  if (name.empty()) return "";
  return out.append(name);
}

}  // namespace ravlin::tui
