/*
 * Recognises the escape sequences of special keys by looking them up in a table. BuildTable
 * expands short lists of keys and modifiers into complete sequences, and Table builds the result
 * once, on first use; after that it is only read. MatchSequence finds a whole sequence at the
 * start of the text, and IsSequencePrefix tells whether the text could still grow into one.
 */
#include "tui/key_sequences.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ravlin::tui::keys {
namespace {

struct SequenceTable {
  std::unordered_map<std::string, SequenceKey> keys;
  std::unordered_set<std::string> prefixes;  // proper prefixes of the sequences
  // Length in bytes of the longest sequence, ESC included; it bounds both lookups. With the
  // present lists it is 6, as for ESC [ 1 ; 2 A.
  size_t longest = 0;

  // For "[1;2C" this stores ESC, ESC [, ESC [ 1 and so on up to ESC [ 1 ; 2 as prefixes, then the
  // whole as a key. The prefixes must be taken before seq is moved from. A sequence added twice
  // keeps its first key, since emplace does not overwrite.
  void Add(std::string_view tail, KeyType type, bool alt = false) {
    std::string seq(1, '\x1b');
    seq.append(tail);
    longest = std::max(longest, seq.size());
    for (size_t n = 1; n < seq.size(); ++n) prefixes.insert(seq.substr(0, n));
    keys.emplace(std::move(seq), SequenceKey{type, alt});
  }
};

constexpr KeyType kNone = KeyType::kUnknown;

// What a key with modifiers is: plain, with shift, with ctrl (both: no name).
struct Family {
  KeyType plain, shift, ctrl;
};

// The key for modifier code m (1 + shift 1 | alt 2 | ctrl 4) of a family; kNone
// when it has no name.
SequenceKey Modified(const Family& fam, int m) {
  // Code 6 gives 5, shift and ctrl, hence kNone; code 7 gives 6, alt and ctrl, hence the ctrl key
  // with alt set.
  int bits = m - 1;
  bool shift = bits & 1, alt = bits & 2, ctrl = bits & 4;
  KeyType type = shift && ctrl ? kNone : shift ? fam.shift : ctrl ? fam.ctrl : fam.plain;
  return {type, alt};
}

// The first four entries must stay in the order A, B, C, D: BuildTable pairs them by index with
// "abcd".
constexpr std::pair<char, Family> kCursorKeys[] = {
    {'A', {KeyType::kUp, KeyType::kShiftUp, KeyType::kCtrlUp}},
    {'B', {KeyType::kDown, KeyType::kShiftDown, KeyType::kCtrlDown}},
    {'C', {KeyType::kRight, KeyType::kShiftRight, KeyType::kCtrlRight}},
    {'D', {KeyType::kLeft, KeyType::kShiftLeft, KeyType::kCtrlLeft}},
    {'H', {KeyType::kHome, KeyType::kShiftHome, KeyType::kCtrlHome}},
    {'F', {KeyType::kEnd, KeyType::kShiftEnd, KeyType::kCtrlEnd}},
};

// "ESC [ n ~" keys.
constexpr std::pair<int, Family> kTildeKeys[] = {
    {1, {KeyType::kHome, KeyType::kShiftHome, KeyType::kCtrlHome}},
    {7, {KeyType::kHome, KeyType::kShiftHome, KeyType::kCtrlHome}},
    {4, {KeyType::kEnd, KeyType::kShiftEnd, KeyType::kCtrlEnd}},
    {8, {KeyType::kEnd, KeyType::kShiftEnd, KeyType::kCtrlEnd}},
    {2, {KeyType::kInsert, kNone, kNone}},
    {3, {KeyType::kDelete, kNone, kNone}},
    {5, {KeyType::kPgUp, kNone, KeyType::kCtrlPgUp}},
    {6, {KeyType::kPgDown, kNone, KeyType::kCtrlPgDown}},
};

constexpr KeyType kFunctionKeys[] = {KeyType::kF1, KeyType::kF2,  KeyType::kF3,  KeyType::kF4,
                                     KeyType::kF5, KeyType::kF6,  KeyType::kF7,  KeyType::kF8,
                                     KeyType::kF9, KeyType::kF10, KeyType::kF11, KeyType::kF12};
// Parallel to kFunctionKeys: the codes skip 16 and 22, so index 5 is code 17 and F6.
constexpr int kFunctionCodes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};

// The sequences as xterm, the Linux console, urxvt and their followers write them.
SequenceTable BuildTable() {
  SequenceTable t;
  for (const auto& [final, fam] : kCursorKeys) {
    t.Add(fmt::format("[{}", final), fam.plain);
    t.Add(fmt::format("O{}", final), fam.plain);
    // Code 1 would mean no modifier, and 8 is all three; 6 and 8 drop out, as both hold shift and
    // ctrl.
    for (int m = 2; m <= 8; ++m) {
      if (auto key = Modified(fam, m); key.type != kNone) {
        t.Add(fmt::format("[1;{}{}", m, final), key.type, key.alt);
      }
    }
  }
  // urxvt: shift+arrows as lower-case CSI finals, ctrl+arrows as lower-case SS3 finals
  for (int i = 0; i < 4; ++i) {
    t.Add(fmt::format("[{}", "abcd"[i]), kCursorKeys[i].second.shift);
    t.Add(fmt::format("O{}", "abcd"[i]), kCursorKeys[i].second.ctrl);
  }
  for (const auto& [n, fam] : kTildeKeys) {
    t.Add(fmt::format("[{}~", n), fam.plain);
    if (fam.shift != kNone) t.Add(fmt::format("[{}$", n), fam.shift);  // urxvt
    if (fam.ctrl != kNone) t.Add(fmt::format("[{}^", n), fam.ctrl);    // urxvt
    for (int m = 2; m <= 8; ++m) {
      // Insert and delete have no shift or ctrl form, so only code 3, plain alt, survives for
      // them.
      if (auto key = Modified(fam, m); key.type != kNone) {
        t.Add(fmt::format("[{};{}~", n, m), key.type, key.alt);
      }
    }
  }
  t.Add("[Z", KeyType::kShiftTab);
  for (int i = 0; i < 4; ++i) t.Add(fmt::format("O{}", "PQRS"[i]), kFunctionKeys[i]);
  for (int i = 0; i < 5; ++i)
    t.Add(fmt::format("[[{}", "ABCDE"[i]), kFunctionKeys[i]);  // Linux console
  for (int i = 0; i < 12; ++i) t.Add(fmt::format("[{}~", kFunctionCodes[i]), kFunctionKeys[i]);
  return t;
}

const SequenceTable& Table() {
  static const SequenceTable kTable = BuildTable();
  return kTable;
}

}  // namespace

size_t MatchSequence(std::string_view text, SequenceKey& key) {
  const SequenceTable& table = Table();
  // Longest first, so a shorter entry cannot hide a longer one. Text of fewer than two bytes skips
  // the loop, and key stays untouched when 0 is returned.
  for (size_t n = std::min(text.size(), table.longest); n >= 2; --n) {
    auto it = table.keys.find(std::string(text.substr(0, n)));
    if (it != table.keys.end()) {
      key = it->second;
      return n;
    }
  }
  return 0;
}

bool IsSequencePrefix(std::string_view text) {
  const SequenceTable& table = Table();
  // A proper prefix is shorter than the longest sequence, so longer text is turned down without a
  // lookup. ESC [ 2 is a prefix, ESC [ 2 ~ is not, and neither is empty text.
  return text.size() < table.longest && table.prefixes.contains(std::string(text));
}

}  // namespace ravlin::tui::keys
