/*
 * Walks a JSON text once, front to back, and reports what it finds as events. ScanJson decides
 * which token may come next and keeps the open brackets in a vector, so nesting uses heap and not
 * call stack; Scanner holds the cursor and reads the tokens. Malformed text gives kRefused, and an
 * event that returns false gives kStopped. Events sent before either are not taken back. Bytes
 * from 0x80 up inside strings are copied as they stand, with no check of their UTF-8.
 */
#include "catalogue/recipe_json_scan.h"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace ravlin::catalogue {
namespace {

// Passed when a container opens, since its element count is not known until its end has been read.
constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

// Bytes that end the fast stretch of a string: the quote, the backslash and
// the control characters (which must be escaped).
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;

// Copied with memcpy because p may have any alignment; the caller makes sure that eight bytes
// remain.
std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any of eight bytes is a quote, a backslash or below 0x20.
bool NeedsStop(std::uint64_t w) {
  // Subtracting 1 sets the high bit of a zero byte, and ~v drops bytes that had it set already.
  // The XOR below turns the wanted byte into zero: 0x22 ^ 0x22 = 0, then 0 - 1 = 0xFF, which
  // leaves 0x80.
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // 0x1F - 0x20 wraps to 0xFF and is flagged, while 0x20 gives 0 and is not. A borrow can flag the
  // byte above too, but only when a lower byte is a real hit, so the answer for the whole word
  // stays exact.
  std::uint64_t below_blank = (w - kOnes * 0x20) & ~w & kHighs;
  return (below_blank | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

// Borrows the text, which must outlive it. Current, Advance and String do not check for the end,
// so they need an AtEnd or Peek first. After a method returns false the cursor may stand inside a
// token, and scanning cannot go on from there.
class Scanner {
 public:
  Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Indentation comes in long runs of blanks: eight at a time.
  void SkipSpace() {
    for (;;) {
      while (end_ - p_ >= 8 && Word(p_) == kBlanks) p_ += 8;
      if (p_ == end_ || !(*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) return;
      // Back to the word test after each single byte, so that the blanks behind a newline are
      // again taken eight at a time.
      ++p_;
    }
  }
  bool AtEnd() const { return p_ == end_; }
  bool Peek(char c) const { return p_ < end_ && *p_ == c; }
  char Current() const { return *p_; }
  void Advance() { ++p_; }

  // A string starting at the opening quote, decoded into out.
  bool String(std::string& out) {
    // ScanJson decodes keys and values into one buffer, so what the last string left must go.
    out.clear();
    ++p_;
    for (;;) {
      const char* start = p_;
      while (end_ - p_ >= 8 && !NeedsStop(Word(p_))) p_ += 8;
      while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(start, static_cast<std::size_t>(p_ - start));
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '"') return true;
      // A backslash as the very last byte is refused here as well, before the switch would read
      // past the end.
      if (c != '\\' || p_ == end_) return false;  // a raw control character
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          // A low surrogate is valid only behind a high one, which the next branch reads together
          // with it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // A number by JSON's grammar; integers that fit are reported as integers.
  bool Number(JsonEvents& events, ScanResult& result) {
    // True means only that the number is well formed: the handler may still have stopped the scan,
    // which is told through result.
    const char* start = p_;
    if (Peek('-')) ++p_;
    if (Peek('0')) {
      // No digit is taken after a leading zero, so in [01] the 1 is left over and refused where a
      // comma or bracket is due.
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    bool integer = true;
    if (Peek('.')) {
      integer = false;
      ++p_;
      if (!Digits()) return false;
    }
    if (Peek('e') || Peek('E')) {
      integer = false;
      ++p_;
      if (Peek('+') || Peek('-')) ++p_;
      if (!Digits()) return false;
    }
    bool ok = true;
    if (integer) {
      if (*start == '-') {
        std::int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          ok = events.number_integer(v);
          integer = true;
        } else {
          integer = false;
        }
      } else {
        // Without a minus sign even small values are reported as unsigned: 7 goes to
        // number_unsigned, -7 to number_integer.
        std::uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          ok = events.number_unsigned(v);
        } else {
          // Too large for 64 bits, as 18446744073709551616 is: the block below reports it as a
          // double with its original digits.
          integer = false;
        }
      }
    }
    if (!integer) {
      // Out of range of a double (nlohmann refuses an overflow, takes an
      // underflow): left to nlohmann to judge.
      double value = 0;
      if (std::from_chars(start, p_, value).ec != std::errc()) return false;
      ok = events.number_float(value, std::string(start, p_));
    }
    if (!ok) result = ScanResult::kStopped;
    return true;
  }

  // The length is compared first so that the view stays inside the text. What follows the word is
  // not looked at: in [truex] the x is refused as the next token.
  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

 private:
  // At least one digit is required, which is what refuses "1." and "1e+".
  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }

  // The digits are shifted into out, so the caller must pass it as zero.
  bool Hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        // Setting bit 0x20 folds upper case onto lower: 'B' (0x42) becomes 0x62, and 0x62 - 0x61 +
        // 10 = 11.
        out |= static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // String has already ruled out lone surrogates, and a pair reaches 0x10FFFF at most, so four
  // bytes suffice. U+20AC takes the three-byte branch and becomes E2 82 AC.
  static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

ScanResult ScanJson(std::string_view text, JsonEvents& events, bool allow_trailing) {
  Scanner s(text);
  std::vector<char> open;  // '{' or '[' per level
  std::string buffer;
  ScanResult result = ScanResult::kDone;
  // True when the scan must end, with result already set for the return.
  auto stop = [&](bool ok) {
    if (!ok) result = ScanResult::kStopped;
    return !ok;
  };

  enum class Want { kValue, kKey, kAfterValue };
  Want want = Want::kValue;
  for (;;) {
    s.SkipSpace();
    if (want == Want::kKey) {
      if (!s.Peek('"') || !s.String(buffer)) return ScanResult::kRefused;
      if (stop(events.key(buffer))) return result;
      s.SkipSpace();
      if (!s.Peek(':')) return ScanResult::kRefused;
      s.Advance();
      want = Want::kValue;
      continue;
    }
    if (want == Want::kAfterValue) {
      // The outermost value is complete; what follows it is judged after the loop.
      if (open.empty()) break;
      if (s.AtEnd()) return ScanResult::kRefused;
      char c = s.Current();
      s.Advance();
      if (c == ',') {
        // A comma demands another element. In {"a":1,} the brace is not a key's quote, and in [1,]
        // the bracket reaches Number, so both are refused.
        want = open.back() == '{' ? Want::kKey : Want::kValue;
      } else if (c == '}' && open.back() == '{') {
        open.pop_back();
        if (stop(events.end_object())) return result;
      } else if (c == ']' && open.back() == '[') {
        open.pop_back();
        if (stop(events.end_array())) return result;
      } else {
        return ScanResult::kRefused;
      }
      continue;
    }
    // A value.
    if (s.AtEnd()) return ScanResult::kRefused;
    // Set before the switch; only a container that is not empty overrides it.
    want = Want::kAfterValue;
    switch (s.Current()) {
      case '{':
        s.Advance();
        if (stop(events.start_object(kUnknownSize))) return result;
        s.SkipSpace();
        // An empty object is closed here and never pushed, because the kKey state accepts nothing
        // but a quote.
        if (s.Peek('}')) {
          s.Advance();
          if (stop(events.end_object())) return result;
        } else {
          open.push_back('{');
          want = Want::kKey;
        }
        break;
      case '[':
        s.Advance();
        if (stop(events.start_array(kUnknownSize))) return result;
        s.SkipSpace();
        if (s.Peek(']')) {
          s.Advance();
          if (stop(events.end_array())) return result;
        } else {
          open.push_back('[');
          want = Want::kValue;
        }
        break;
      case '"':
        if (!s.String(buffer)) return ScanResult::kRefused;
        if (stop(events.string(buffer))) return result;
        break;
      case 't':
        if (!s.Literal("true")) return ScanResult::kRefused;
        if (stop(events.boolean(true))) return result;
        break;
      case 'f':
        if (!s.Literal("false")) return ScanResult::kRefused;
        if (stop(events.boolean(false))) return result;
        break;
      case 'n':
        if (!s.Literal("null")) return ScanResult::kRefused;
        if (stop(events.null())) return result;
        break;
      default:
        // Any other byte lands here, and Number refuses it unless it is a digit or a minus sign.
        if (!s.Number(events, result)) return ScanResult::kRefused;
        if (result == ScanResult::kStopped) return result;
    }
  }
  if (!allow_trailing) {
    s.SkipSpace();
    if (!s.AtEnd()) return ScanResult::kRefused;
  }
  return ScanResult::kDone;
}

}  // namespace ravlin::catalogue
