/*
 * Decodes, encodes, lower-cases, classifies and cleans UTF-8 text with the help of utf8proc. The
 * functions that read UTF-8 walk it with Next, which moves on by at least one byte, so their loops
 * end on broken input too. Code points go back to bytes through AppendUtf8, except where ASCII or
 * unchanged bytes are copied directly.
 */
#include "widgets/unicode.h"

#include <utf8proc.h>

namespace ravlin::widgets {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[i] and its length; an invalid byte gives U+FFFD and 1.
std::pair<char32_t, size_t> Next(std::string_view text, size_t i) {
  // i must be below text.size(). The cast matters where char is signed: a byte such as 0xC3 would
  // be negative and pass for ASCII.
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1};
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // Only one byte is skipped, so a cut-off "\xE2\x82" gives two replacements and a valid character
  // after it is still found.
  if (n <= 0) return {kReplacement, 1};
  return {static_cast<char32_t>(cp), static_cast<size_t>(n)};
}

// C0, DEL and C1. Tab and line feed count as well, so DisplayText replaces line breaks too.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  // A value above U+10FFFF encodes to 0 bytes; the replacement is written instead.
  if (n <= 0) n = utf8proc_encode_char(kReplacement, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = Next(text, i);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) AppendUtf8(out, cp);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {  // the common case, without a table look-up
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
      continue;
    }
    auto [cp, n] = Next(text, i);
    // The length may change: the Kelvin sign (3 bytes) becomes "k" (1 byte), so offsets in the
    // result do not fit the original.
    AppendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    i += n;
  }
  return out;
}

bool IsSpace(char32_t cp) {
  // These are control characters by category, so the switch below would miss them.
  if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85) return true;
  if (cp < 0x80) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string DisplayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = Next(text, i);
    if (IsControl(cp)) {
      AppendUtf8(out, kReplacement);
    } else if (n == 1 && cp == kReplacement) {
      // A length of 1 marks an invalid byte; a real U+FFFD in the text is 3 bytes long and is
      // copied below.
      AppendUtf8(out, kReplacement);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace ravlin::widgets
