#include "json/lexer.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ravlin::json::detail {
namespace {

// Bytes that end the stretch of a string that is copied as it is: the quote,
// the backslash, control characters (which must be escaped) and the bytes of
// multi-byte characters (which are checked).
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;

std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any of eight bytes is a string stop.
bool NeedsStop(std::uint64_t w) {
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t below_blank = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | below_blank | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) != 0;
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// "invalid string: control character U+001F (US) must be escaped to \u001F".
const char* ControlMessage(unsigned char c) {
  static const std::array<std::string, 0x20> kMessages = [] {
    static const char* const kNames[0x20] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    static const char kHex[] = "0123456789ABCDEF";
    std::array<std::string, 0x20> out;
    for (int i = 0; i < 0x20; ++i) {
      std::string code = std::string("00") + kHex[i >> 4] + kHex[i & 0xF];
      out[i] = "invalid string: control character U+" + code + " (" + kNames[i] +
               ") must be escaped to \\u" + code;
      const char* short_form = i == 8    ? "\\b"
                               : i == 9  ? "\\t"
                               : i == 10 ? "\\n"
                               : i == 12 ? "\\f"
                               : i == 13 ? "\\r"
                                         : nullptr;
      if (short_form) out[i] += std::string(" or ") + short_form;
    }
    return out;
  }();
  return kMessages[c].c_str();
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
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

// A text buffer that grew for a long value is not kept for the short ones after it.
constexpr std::size_t kKeptCapacity = 64u << 10;

}  // namespace

Lexer::Lexer(Source& source, std::size_t max_value_bytes)
    : source_(source), max_value_(max_value_bytes) {}

bool Lexer::Refill() {
  if (exhausted_) return false;
  Account(begin_, end_);
  base_ += static_cast<std::uint64_t>(end_ - begin_);
  begin_ = p_ = end_ = nullptr;
  std::string_view next = source_.Next();
  if (next.empty()) {
    exhausted_ = true;
    return false;
  }
  begin_ = p_ = next.data();
  end_ = begin_ + next.size();
  return true;
}

// The part of the quote that a piece left behind held.
void Lexer::Account(const char* begin, const char* end) {
  if (token_start_ < Offset(end)) {
    quote_.Append(begin + std::max<std::uint64_t>(token_start_, base_) - base_, end);
  }
}

int Lexer::Get() {
  if (p_ == end_ && !Refill()) {
    eof_read_ = true;
    return -1;
  }
  // Inside a token a newline is always the byte it fails at.
  newline_in_token_ = *p_ == '\n';
  return static_cast<unsigned char>(*p_++);
}

int Lexer::Peek() {
  if (p_ == end_ && !Refill()) return -1;
  return static_cast<unsigned char>(*p_);
}

void Lexer::StartToken(const char* at) {
  token_start_ = Offset(at);
  quote_.Clear();
}

Token Lexer::Fail(const char* message) {
  error_ = message;
  return Token::kError;
}

Token Lexer::FailTooLong() {
  too_long_ = true;
  return Fail("value too long");
}

std::string Lexer::Position() const {
  std::uint64_t lines = lines_ + (newline_in_token_ ? 1 : 0);
  std::uint64_t line_start = newline_in_token_ ? Offset(p_) : line_start_;
  // nlohmann counts the read that met the end as a column, and after a number
  // that a newline ends it has given the newline back, column and all.
  std::uint64_t column = Offset(p_) - line_start + (eof_read_ ? 1 : 0);
  if (newline_after_number_) column = 0;
  return " at line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
}

Quote Lexer::LastRead() const {
  Quote q = quote_;
  std::uint64_t from = std::max(token_start_, base_);
  q.Append(begin_ + (from - base_), p_);
  return q;
}

bool Lexer::SkipBom() {
  if (Peek() != 0xEF) return true;
  ++p_;
  return Get() == 0xBB && Get() == 0xBF;
}

Token Lexer::Next() {
  eof_read_ = newline_after_number_ = newline_in_token_ = false;
  if (!started_) {
    started_ = true;
    if (!SkipBom()) return Fail("invalid BOM; must be 0xEF 0xBB 0xBF if given");
  }
  // Indentation comes in long runs of blanks: eight at a time.
  for (const char* p = p_;;) {
    while (end_ - p >= 8 && Word(p) == kBlanks) p += 8;
    if (p == end_) {
      p_ = p;
      if (!Refill()) {
        eof_read_ = true;
        return Token::kEnd;
      }
      p = p_;
      continue;
    }
    if (*p == ' ' || *p == '\t' || *p == '\r') {
      ++p;
    } else if (*p == '\n') {
      ++lines_;
      line_start_ = Offset(++p);
    } else {
      p_ = p;
      break;
    }
  }
  switch (*p_) {
    case '[':
      ++p_;
      return Token::kBeginArray;
    case ']':
      ++p_;
      return Token::kEndArray;
    case '{':
      ++p_;
      return Token::kBeginObject;
    case '}':
      ++p_;
      return Token::kEndObject;
    case ':':
      ++p_;
      return Token::kColon;
    case ',':
      ++p_;
      return Token::kComma;
    case '"':
      return String();
    case 't':
      return Literal("true", Token::kTrue);
    case 'f':
      return Literal("false", Token::kFalse);
    case 'n':
      return Literal("null", Token::kNull);
    case '\0':  // nlohmann's end of a text held in a C string
      ++p_;
      ended_at_nul_ = true;
      return Token::kEnd;
    default:
      if (*p_ == '-' || IsDigit(*p_)) return Number();
      ++p_;
      return Fail("invalid literal");
  }
}

Token Lexer::Literal(std::string_view word, Token token) {
  ++p_;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (Get() != static_cast<unsigned char>(word[i])) return Fail("invalid literal");
  }
  return token;
}

// nlohmann's number grammar, with its words for each way to break it.
Token Lexer::Number() {
  StartToken(p_);
  text_.clear();
  auto take = [&] { text_ += *p_++; };
  // Digits up to the first other byte, or until one more would pass the limit.
  auto digits = [&] {
    for (;;) {
      while (p_ < end_ && IsDigit(*p_) && text_.size() <= max_value_) text_ += *p_++;
      if (p_ < end_ || text_.size() > max_value_ || !IsDigit(Peek())) return;
    }
  };
  if (*p_ == '-') {
    take();
    if (!IsDigit(Get())) return Fail("invalid number; expected digit after '-'");
    --p_;
  }
  if (*p_ == '0') {
    take();
  } else {
    digits();
  }
  if (text_.size() > max_value_) return FailTooLong();
  if (Peek() == '.') {
    take();
    if (!IsDigit(Get())) return Fail("invalid number; expected digit after '.'");
    --p_;
    digits();
    if (text_.size() > max_value_) return FailTooLong();
  }
  if (int c = Peek(); c == 'e' || c == 'E') {
    take();
    int sign = Get();
    if (sign == '+' || sign == '-') {
      text_ += static_cast<char>(sign);
      if (!IsDigit(Get())) return Fail("invalid number; expected digit after exponent sign");
    } else if (!IsDigit(sign)) {
      return Fail("invalid number; expected '+', '-', or digit after exponent");
    }
    --p_;
    digits();
  }
  if (text_.size() > max_value_) return FailTooLong();
  newline_after_number_ = Peek() == '\n';
  return Token::kNumber;
}

bool Lexer::NumberOverflows() const {
  if (text_.size() <= 18 && text_.find_first_of(".eE") == std::string::npos) return false;
  const char* first = text_.data();
  const char* last = first + text_.size();
  if (text_.find_first_of(".eE") == std::string::npos) {
    std::int64_t i = 0;
    std::uint64_t u = 0;
    if (text_[0] == '-' ? std::from_chars(first, last, i).ec == std::errc()
                        : std::from_chars(first, last, u).ec == std::errc()) {
      return false;
    }
  }
  // A double, as strtod reads it (an underflow is a zero, not an error).
  static const locale_t kCLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return !std::isfinite(::strtod_l(text_.c_str(), nullptr, kCLocale));
}

std::optional<std::uint64_t> Lexer::NumberUnsigned() const {
  std::uint64_t u = 0;
  if (text_[0] == '-' || text_.find_first_of(".eE") != std::string::npos ||
      std::from_chars(text_.data(), text_.data() + text_.size(), u).ec != std::errc()) {
    return std::nullopt;
  }
  return u;
}

Token Lexer::String() {
  StartToken(p_);
  ++p_;
  std::size_t raw = 1;  // the token's bytes so far, quotes included
  if (text_.capacity() > kKeptCapacity) text_ = std::string();
  text_.clear();
  for (;;) {
    if (raw > max_value_) return FailTooLong();
    // A stretch copied as it is, no longer than the limit still allows.
    const char* start = p_;
    std::size_t allowed = max_value_ - raw;
    const char* stop =
        static_cast<std::size_t>(end_ - p_) > allowed ? p_ + allowed : end_;
    while (stop - p_ >= 8 && !NeedsStop(Word(p_))) p_ += 8;
    while (p_ < stop && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
    text_.append(start, static_cast<std::size_t>(p_ - start));
    raw += static_cast<std::size_t>(p_ - start);
    if (p_ == end_) {
      if (!Refill()) {
        eof_read_ = true;
        return Fail("invalid string: missing closing quote");
      }
      continue;
    }
    if (p_ == stop) return FailTooLong();  // one byte more would pass it
    unsigned char c = static_cast<unsigned char>(*p_++);
    ++raw;
    if (c == '"') return Token::kString;
    newline_in_token_ = c == '\n';
    Token t = c == '\\' ? Escape(raw)
              : c < 0x20 ? Fail(ControlMessage(c))
                         : Utf8(c, raw);
    if (t == Token::kError) return t;
  }
}

Token Lexer::Escape(std::size_t& raw) {
  auto get = [&] {
    int c = Get();
    raw += c >= 0;
    return c;
  };
  auto hex4 = [&] {
    int cp = 0;
    for (int i = 0; i < 4; ++i) {
      int c = get();
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (v < 0) return -1;
      cp = cp << 4 | v;
    }
    return cp;
  };
  switch (get()) {
    case '"':
      text_ += '"';
      return Token::kString;
    case '\\':
      text_ += '\\';
      return Token::kString;
    case '/':
      text_ += '/';
      return Token::kString;
    case 'b':
      text_ += '\b';
      return Token::kString;
    case 'f':
      text_ += '\f';
      return Token::kString;
    case 'n':
      text_ += '\n';
      return Token::kString;
    case 'r':
      text_ += '\r';
      return Token::kString;
    case 't':
      text_ += '\t';
      return Token::kString;
    case 'u':
      break;
    default:
      return Fail("invalid string: forbidden character after backslash");
  }
  constexpr const char* kHex4 = "invalid string: '\\u' must be followed by 4 hex digits";
  int cp = hex4();
  if (cp < 0) return Fail(kHex4);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    constexpr const char* kLow =
        "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    if (get() != '\\' || get() != 'u') return Fail(kLow);
    int low = hex4();
    if (low < 0) return Fail(kHex4);
    if (low < 0xDC00 || low > 0xDFFF) return Fail(kLow);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return Fail("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
  }
  AppendUtf8(text_, static_cast<std::uint32_t>(cp));
  return Token::kString;
}

// A multi-byte character, checked byte by byte as nlohmann checks it.
Token Lexer::Utf8(unsigned char lead, std::size_t& raw) {
  int lo = 0x80, hi = 0xBF, more = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead == 0xE0) {
    more = 2, lo = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    more = 2;
  } else if (lead == 0xED) {
    more = 2, hi = 0x9F;
  } else if (lead == 0xF0) {
    more = 3, lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    more = 3;
  } else if (lead == 0xF4) {
    more = 3, hi = 0x8F;
  } else {
    return Fail("invalid string: ill-formed UTF-8 byte");
  }
  text_ += static_cast<char>(lead);
  for (int i = 0; i < more; ++i) {
    int c = Get();
    if (c < lo || c > hi) return Fail("invalid string: ill-formed UTF-8 byte");
    ++raw;
    text_ += static_cast<char>(c);
    lo = 0x80, hi = 0xBF;
  }
  return Token::kString;
}

}  // namespace ravlin::json::detail
