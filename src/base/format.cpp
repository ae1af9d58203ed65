/*
 * Renders texts, lists, durations and byte counts as message text. QuoteText does the most work:
 * it decodes one character at a time and takes the first form that fits, from ShortEscape, then
 * IsPrint, then a hex escape sized by the code point. The functions share no state, and each
 * returns a new string except ShortEscape, whose views point at literals.
 */
#include "base/format.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/utf8.h"

namespace ravlin::base {
namespace {

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(int32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view ShortEscape(char32_t c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    default:
      return {};
  }
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    Utf8Char ch = DecodeUtf8Char(text, i);
    if (!ch.valid) {
      // Only one byte is consumed, so decoding starts afresh at the next and valid text after a
      // bad byte survives.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const auto r = static_cast<int32_t>(ch.code_point);
    const size_t n = ch.size;
    // Tried before the hex forms, or a line feed would come out as \x0a instead of \n.
    if (std::string_view e = ShortEscape(static_cast<char32_t>(r)); !e.empty()) {
      out += e;
    } else if (IsPrint(r)) {
      out.append(text.substr(i, n));
    } else if (r < 0x20 || r == 0x7f) {
      out += fmt::format("\\x{:02x}", r);
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", r);
    } else {
      out += fmt::format("\\U{:08x}", r);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string ListText(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

std::string DurationText(std::chrono::milliseconds d) {
  long long ms = d.count();
  std::string out = ms < 0 ? "-" : "";
  if (ms < 0) ms = -ms;
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}{}ms", out, ms);
  // 90500 ms splits into h 0, m 1, s 30 and rest 500, giving "1m30.5s".
  const long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
  if (h > 0) out += fmt::format("{}h", h);
  // Once hours are written, minutes are too, even when zero: 7200000 ms gives "2h0m0s".
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += std::to_string(s);
  if (rest > 0) {
    // Padding to three digits keeps leading zeros: 1050 ms gives "050", trimmed to "1.05s". As
    // rest is above 0, the trimming stops at a nonzero digit.
    std::string fraction = fmt::format("{:03d}", rest);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += 's';
  return out;
}

std::string ByteSize(std::size_t bytes) {
  // Zero divides evenly too, so it is excluded to read "0 bytes".
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

}  // namespace ravlin::base
