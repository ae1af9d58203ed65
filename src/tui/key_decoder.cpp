// One small parser per family of input (CSI and SS3 sequences, ESC-prefixed
// keys, control bytes, UTF-8 text), each answering a key, "need more bytes" or
// "not mine", and a loop that hands each start of input to the right one.
#include "tui/key_decoder.h"

#include <utility>

#include "base/utf8.h"
#include "tui/key_sequences.h"

namespace ravlin::tui {
namespace {

enum class State { kKey, kNeedMore, kNotMine };

struct Parsed {
  State state = State::kNotMine;
  KeyMsg key;
  size_t used = 0;
};

Parsed Key(KeyMsg key, size_t used) { return {State::kKey, std::move(key), used}; }
Parsed NeedMore() { return {State::kNeedMore, {}, 0}; }
Parsed NotMine() { return {}; }

constexpr char kEsc = '\x1b';
constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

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

// A space, DEL or a C0 control byte: a key of its own, never part of a run of text.
bool IsControlByte(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// True when text, all of it, is the start of a UTF-8 character whose other bytes
// are still to come.
bool UnfinishedUtf8(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  size_t need = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (need == 0 || lead > 0xf4 || text.size() >= need) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return false;
  }
  return true;
}

// Space, DEL and C0 control bytes other than ESC.
Parsed ParseControl(std::string_view text) {
  auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ') return Key({KeyType::kSpace, " ", false}, 1);
  if (c == 0x7f) return Key({KeyType::kBackspace, "", false}, 1);
  if (c < 0x20 && c != 0x1b) return Key({kControls[c], "", false}, 1);
  return NotMine();
}

// A run of printable characters, up to the next control byte or the end of the
// read. Invalid UTF-8 becomes U+FFFD, C1 control characters are dropped; only a
// character cut off by the end of the read waits.
Parsed ParseText(std::string_view text, bool final) {
  KeyMsg key{KeyType::kText, "", false};
  size_t i = 0;
  while (i < text.size() && !IsControlByte(static_cast<unsigned char>(text[i]))) {
    std::string_view rest = text.substr(i);
    auto ch = base::DecodeUtf8Char(rest);
    if (!ch.valid) {
      if (!final && UnfinishedUtf8(rest)) break;
      key.text += kReplacement;  // one per byte, as a decoder of invalid UTF-8 gives
    } else if (ch.code_point >= 0x80 && ch.code_point < 0xa0) {
      // C1 control characters are not text
    } else {
      key.text.append(rest.substr(0, ch.size));
    }
    i += ch.size;
  }
  if (i == 0)
    return text.empty() || IsControlByte(static_cast<unsigned char>(text[0])) ? NotMine()
                                                                              : NeedMore();
  return Key(std::move(key), i);
}

// A sequence of the key table at the start of text, or the start of one that
// the next read may finish.
Parsed ParseTableSequence(std::string_view text, bool final) {
  keys::SequenceKey found;
  if (size_t n = keys::MatchSequence(text, found)) return Key({found.type, "", found.alt}, n);
  if (!final && keys::IsSequencePrefix(text)) return NeedMore();
  return NotMine();
}

// ESC [: a sequence of the table, or any other well-formed CSI sequence, which
// is a key without a name.
Parsed ParseCsi(std::string_view text, bool final) {
  if (Parsed p = ParseTableSequence(text, final); p.state != State::kNotMine) return p;
  size_t i = 2;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3f) ++i;  // parameters, intermediates
  if (i == text.size()) return final ? NotMine() : NeedMore();
  auto last = static_cast<unsigned char>(text[i]);
  if (last >= 0x40 && last <= 0x7e) return Key({KeyType::kUnknown, "", false}, i + 1);
  return NotMine();
}

// ESC O: the SS3 keys of the table.
Parsed ParseSs3(std::string_view text, bool final) { return ParseTableSequence(text, final); }

// ESC and then a key: that key with Alt held. A lone ESC at the end of a read
// waits: it is the esc key only once the time-out has passed. So does ESC ESC,
// which the next read may turn into alt and a sequence (alt+f1 is ESC ESC O P).
Parsed ParseEscPrefixed(std::string_view text, bool final) {
  if (text.size() == 1) return final ? Key({KeyType::kEsc, "", false}, 1) : NeedMore();
  std::string_view next = text.substr(1);
  if (next[0] == kEsc) {
    if (next.size() == 1 && !final) return NeedMore();
    if (next.size() > 1) {
      Parsed p = ParseTableSequence(next, final);
      if (p.state == State::kNeedMore) return p;
      if (p.state == State::kKey) return p.key.alt = true, p.used += 1, p;
    }
    return Key({KeyType::kEsc, "", true}, 2);
  }
  Parsed p = ParseControl(next);
  if (p.state == State::kNotMine) p = ParseText(next, final);
  if (p.state != State::kKey) return p;
  p.key.alt = true;
  p.used += 1;
  return p;
}

Parsed ParseOne(std::string_view text, bool final) {
  if (text[0] != kEsc) {
    Parsed p = ParseControl(text);
    return p.state == State::kNotMine ? ParseText(text, final) : p;
  }
  Parsed p;
  if (text.size() > 1 && text[1] == '[') p = ParseCsi(text, final);
  if (text.size() > 1 && text[1] == 'O') p = ParseSs3(text, final);
  return p.state == State::kNotMine ? ParseEscPrefixed(text, final) : p;
}

}  // namespace

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes, Clock::time_point now) {
  std::string input = std::exchange(pending_, {});
  input.append(bytes);
  std::vector<KeyMsg> keys = Decode(input, false);
  if (pending_.size() > kMaxPending) {
    std::vector<KeyMsg> rest = Flush();
    keys.insert(keys.end(), rest.begin(), rest.end());
  }
  if (Pending()) deadline_ = now + esc_timeout_;
  return keys;
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::Deadline() const {
  if (!Pending()) return std::nullopt;
  return deadline_;
}

std::vector<KeyMsg> KeyDecoder::Expire(Clock::time_point now) {
  if (!Pending() || now < deadline_) return {};
  return Flush();
}

std::vector<KeyMsg> KeyDecoder::Flush() {
  std::string input = std::exchange(pending_, {});
  return Decode(input, true);
}

std::vector<KeyMsg> KeyDecoder::Decode(std::string_view bytes, bool final) {
  std::vector<KeyMsg> keys;
  while (!bytes.empty()) {
    Parsed p = ParseOne(bytes, final);
    if (p.state == State::kNeedMore) {
      pending_.assign(bytes);
      break;
    }
    if (p.state == State::kNotMine) {  // a byte no family takes is dropped
      bytes.remove_prefix(1);
      continue;
    }
    // a run of nothing but dropped characters is no key
    if (p.key.type != KeyType::kText || !p.key.text.empty()) keys.push_back(std::move(p.key));
    bytes.remove_prefix(p.used);
  }
  return keys;
}

std::vector<KeyMsg> detail::DecodeKeys(std::string_view bytes) {
  KeyDecoder d;
  std::vector<KeyMsg> keys = d.Feed(bytes, KeyDecoder::Clock::now());
  std::vector<KeyMsg> rest = d.Flush();
  keys.insert(keys.end(), rest.begin(), rest.end());
  return keys;
}

}  // namespace ravlin::tui
