#include "tui/key_decoder.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "tui/ansi.h"

namespace ravlin::tui {
namespace {

struct SeqKey {
  KeyType type;
  bool alt;
};

struct SequenceTable {
  std::unordered_map<std::string, SeqKey> keys;
  std::unordered_set<std::string> prefixes;  // proper prefixes of the sequences
  size_t longest = 0;

  void Add(std::string seq, KeyType type, bool alt = false) {
    seq.insert(seq.begin(), '\x1b');
    longest = std::max(longest, seq.size());
    for (size_t n = 1; n < seq.size(); ++n) prefixes.insert(seq.substr(0, n));
    keys.emplace(std::move(seq), SeqKey{type, alt});
  }
};

constexpr KeyType kNone = KeyType::kUnknown;

// What a key with modifiers is: plain, with shift, with ctrl (both: no name).
struct Family {
  KeyType plain, shift, ctrl;
};

// The escape sequences terminals send, as xterm, the Linux console, urxvt and
// their followers write them. Modifier codes: 1 + (shift 1 | alt 2 | ctrl 4).
SequenceTable BuildTable() {
  SequenceTable t;
  const std::pair<char, Family> cursor[] = {
      {'A', {KeyType::kUp, KeyType::kShiftUp, KeyType::kCtrlUp}},
      {'B', {KeyType::kDown, KeyType::kShiftDown, KeyType::kCtrlDown}},
      {'C', {KeyType::kRight, KeyType::kShiftRight, KeyType::kCtrlRight}},
      {'D', {KeyType::kLeft, KeyType::kShiftLeft, KeyType::kCtrlLeft}},
      {'H', {KeyType::kHome, KeyType::kShiftHome, KeyType::kCtrlHome}},
      {'F', {KeyType::kEnd, KeyType::kShiftEnd, KeyType::kCtrlEnd}},
  };
  for (const auto& [final, fam] : cursor) {
    t.Add(fmt::format("[{}", final), fam.plain);
    t.Add(fmt::format("O{}", final), fam.plain);
    for (int m = 2; m <= 8; ++m) {
      int bits = m - 1;
      bool shift = bits & 1, alt = bits & 2, ctrl = bits & 4;
      KeyType type = shift && ctrl ? kNone : shift ? fam.shift : ctrl ? fam.ctrl : fam.plain;
      if (type != kNone) t.Add(fmt::format("[1;{}{}", m, final), type, alt);
    }
  }
  // urxvt: shift+arrows as lower-case CSI finals, ctrl+arrows as lower-case SS3 finals
  const char* lower = "abcd";
  for (int i = 0; i < 4; ++i) {
    t.Add(fmt::format("[{}", lower[i]), cursor[i].second.shift);
    t.Add(fmt::format("O{}", lower[i]), cursor[i].second.ctrl);
  }
  const std::pair<int, Family> tilde[] = {
      {1, {KeyType::kHome, KeyType::kShiftHome, KeyType::kCtrlHome}},
      {7, {KeyType::kHome, KeyType::kShiftHome, KeyType::kCtrlHome}},
      {4, {KeyType::kEnd, KeyType::kShiftEnd, KeyType::kCtrlEnd}},
      {8, {KeyType::kEnd, KeyType::kShiftEnd, KeyType::kCtrlEnd}},
      {2, {KeyType::kInsert, kNone, kNone}},
      {3, {KeyType::kDelete, kNone, kNone}},
      {5, {KeyType::kPgUp, kNone, KeyType::kCtrlPgUp}},
      {6, {KeyType::kPgDown, kNone, KeyType::kCtrlPgDown}},
  };
  for (const auto& [n, fam] : tilde) {
    t.Add(fmt::format("[{}~", n), fam.plain);
    if (fam.shift != kNone) t.Add(fmt::format("[{}$", n), fam.shift);  // urxvt
    if (fam.ctrl != kNone) t.Add(fmt::format("[{}^", n), fam.ctrl);    // urxvt
    for (int m = 2; m <= 8; ++m) {
      int bits = m - 1;
      bool shift = bits & 1, alt = bits & 2, ctrl = bits & 4;
      KeyType type = shift && ctrl ? kNone : shift ? fam.shift : ctrl ? fam.ctrl : fam.plain;
      if (type != kNone) t.Add(fmt::format("[{};{}~", n, m), type, alt);
    }
  }
  t.Add("[Z", KeyType::kShiftTab);
  const KeyType f[] = {KeyType::kF1, KeyType::kF2,  KeyType::kF3,  KeyType::kF4,
                       KeyType::kF5, KeyType::kF6,  KeyType::kF7,  KeyType::kF8,
                       KeyType::kF9, KeyType::kF10, KeyType::kF11, KeyType::kF12};
  for (int i = 0; i < 4; ++i) t.Add(fmt::format("O{}", "PQRS"[i]), f[i]);
  for (int i = 0; i < 5; ++i) t.Add(fmt::format("[[{}", "ABCDE"[i]), f[i]);  // Linux console
  const int codes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) t.Add(fmt::format("[{}~", codes[i]), f[i]);
  return t;
}

const SequenceTable& Table() {
  static const SequenceTable table = BuildTable();
  return table;
}

// Control bytes 0x00-0x1f; ESC (0x1b) never gets here.
constexpr KeyType kControls[32] = {
    KeyType::kCtrlAt,    KeyType::kCtrlA,         KeyType::kCtrlB,
    KeyType::kCtrlC,     KeyType::kCtrlD,         KeyType::kCtrlE,
    KeyType::kCtrlF,     KeyType::kCtrlG,         KeyType::kCtrlH,
    KeyType::kTab,       KeyType::kCtrlJ,         KeyType::kCtrlK,
    KeyType::kCtrlL,     KeyType::kEnter,         KeyType::kCtrlN,
    KeyType::kCtrlO,     KeyType::kCtrlP,         KeyType::kCtrlQ,
    KeyType::kCtrlR,     KeyType::kCtrlS,         KeyType::kCtrlT,
    KeyType::kCtrlU,     KeyType::kCtrlV,         KeyType::kCtrlW,
    KeyType::kCtrlX,     KeyType::kCtrlY,         KeyType::kCtrlZ,
    KeyType::kEsc,       KeyType::kCtrlBackslash, KeyType::kCtrlCloseBracket,
    KeyType::kCtrlCaret, KeyType::kCtrlUnderscore};

bool EndsRun(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// True when text is the start of a UTF-8 character whose other bytes are still to come.
bool IncompleteUtf8(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  size_t need = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (need == 0 || lead > 0xf4 || text.size() >= need) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return false;
  }
  return true;
}

// A control character, a space or a run of printable characters at the start
// of text (which does not start with ESC). `used` is 0 when it must wait.
KeyMsg DecodePlain(std::string_view text, bool final, size_t& used) {
  auto c = static_cast<unsigned char>(text[0]);
  used = 1;
  if (c == ' ') return {KeyType::kSpace, " ", false};
  if (c == 0x7f) return {KeyType::kBackspace, "", false};
  if (c < 0x20) return {kControls[c], "", false};
  KeyMsg key{KeyType::kRunes, "", false};
  size_t i = 0;
  while (i < text.size() && !EndsRun(static_cast<unsigned char>(text[i]))) {
    std::string_view rest = text.substr(i);
    auto ch = ansi::NextChar(rest);
    if (ch.code_point < 0) {
      if (!final && IncompleteUtf8(rest)) break;
      key.runes += "\xef\xbf\xbd";  // U+FFFD, as a decoder of invalid UTF-8 gives
    } else if (ch.code_point >= 0x80 && ch.code_point < 0xa0) {
      // C1 control characters are not text; they are dropped.
    } else {
      key.runes.append(rest.substr(0, ch.length));
    }
    i += ch.length;
  }
  used = i;
  return key;
}

}  // namespace

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  std::string input = std::move(pending_);
  pending_.clear();
  return Decode(input, false);
}

std::vector<KeyMsg> KeyDecoder::Flush() {
  std::string input = std::move(pending_);
  pending_.clear();
  return Decode(input, true);
}

std::vector<KeyMsg> KeyDecoder::Decode(std::string_view b, bool final) {
  const SequenceTable& table = Table();
  std::vector<KeyMsg> keys;
  size_t i = 0;
  auto wait = [&] { pending_.assign(b.substr(i)); };
  // The sequence from the table at the start of rest: its length, 0 if none.
  auto match = [&](std::string_view rest, SeqKey& found) -> size_t {
    for (size_t n = std::min(rest.size(), table.longest); n >= 2; --n) {
      auto it = table.keys.find(std::string(rest.substr(0, n)));
      if (it != table.keys.end()) {
        found = it->second;
        return n;
      }
    }
    return 0;
  };
  while (i < b.size()) {
    std::string_view rest = b.substr(i);
    if (rest[0] != '\x1b') {
      size_t used = 0;
      KeyMsg key = DecodePlain(rest, final, used);
      if (used == 0) return wait(), keys;
      if (key.type != KeyType::kRunes || !key.runes.empty()) keys.push_back(std::move(key));
      i += used;
      // an unfinished character at the end of the read waits for the rest
      if (i < b.size() && !EndsRun(static_cast<unsigned char>(b[i])) && b[i] != '\x1b') {
        return wait(), keys;
      }
      continue;
    }
    SeqKey found{};
    if (size_t n = match(rest, found)) {
      keys.push_back({found.type, "", found.alt});
      i += n;
      continue;
    }
    if (!final && table.prefixes.contains(std::string(rest))) return wait(), keys;
    if (rest.size() > 2 && rest[1] == '[') {  // a CSI sequence without a name
      size_t n = ansi::EscapeLength(rest);
      auto last = static_cast<unsigned char>(rest[n - 1]);
      if (n > 2 && last >= 0x40 && last <= 0x7e) {
        keys.push_back({KeyType::kUnknown, "", false});
        i += n;
        continue;
      }
      if (!final && n == rest.size()) return wait(), keys;
    }
    if (rest.size() == 1) {
      if (!final) return wait(), keys;
      keys.push_back({KeyType::kEsc, "", false});
      i += 1;
      continue;
    }
    // ESC as a prefix: the next key with Alt held
    std::string_view next = rest.substr(1);
    if (next[0] == '\x1b') {
      if (size_t n = match(next, found)) {
        keys.push_back({found.type, "", true});
        i += 1 + n;
      } else {
        keys.push_back({KeyType::kEsc, "", true});
        i += 2;
      }
      continue;
    }
    size_t used = 0;
    KeyMsg key = DecodePlain(next, final, used);
    if (used == 0) return wait(), keys;
    key.alt = true;
    keys.push_back(std::move(key));
    i += 1 + used;
  }
  return keys;
}

std::vector<KeyMsg> DecodeKeys(std::string_view bytes) {
  KeyDecoder d;
  auto keys = d.Feed(bytes);
  auto rest = d.Flush();
  keys.insert(keys.end(), rest.begin(), rest.end());
  return keys;
}

}  // namespace ravlin::tui
