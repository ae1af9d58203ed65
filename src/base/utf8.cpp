/*
 * Walks UTF-8 text one character at a time and builds the repairing, trimming, lower-casing and
 * display functions on that walk. DecodeUtf8Char reads a character and gives its size, the caller
 * steps on by that size, and AppendUtf8 writes code points back. As an invalid byte has size 1,
 * the walk moves on whatever the input and resumes at the very next byte. Nothing is shared
 * between calls.
 */
#include "base/utf8.h"

#include <utf8proc.h>

namespace ravlin::base {

// at must be below text.size(): the byte there is read without a check.
Utf8Char DecodeUtf8Char(std::string_view text, std::size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {c, 1, true};
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  if (n <= 0) return {kReplacementChar, 1, false};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
}

void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
    return;
  }
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buf);
  // Nothing is encoded for a value beyond Unicode, such as 0x110000; U+FFFD goes out in its place.
  if (n <= 0) n = utf8proc_encode_char(kReplacementChar, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char r = DecodeUtf8Char(text, i);
    out.push_back(r.code_point);
    i += r.size;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) AppendUtf8(out, cp);
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char r = DecodeUtf8Char(text, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char r = DecodeUtf8Char(text, i);
    if (r.valid) {
      out.append(text.substr(i, r.size));
    } else {
      AppendUtf8(out, kReplacementChar);
    }
    i += r.size;
  }
  return out;
}

std::size_t CharacterBoundary(std::string_view text, std::size_t at) {
  // Continuation bytes have the top bits 10, so 0xA9 is one and 0xC3, a lead byte, is not.
  auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // Before a byte that can start a character, or after three continuation
  // bytes (no character has more).
  while (at < text.size() && continuation(at) &&
         !(at >= 3 && continuation(at - 1) && continuation(at - 2) && continuation(at - 3))) {
    ++at;
  }
  return at;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsWhiteSpace(char32_t cp) {
  if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85) return true;
  // Nothing else below U+00A0 is white space, which spares ordinary text the table look-up.
  if (cp < 0xA0) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

namespace {

// Size of the white-space character that ends text, or 0.
std::size_t TrailingWhiteSpace(std::string_view text) {
  // text must not be empty, or the subtraction wraps; TrimWhiteSpace checks that first.
  std::size_t start = text.size() - 1;
  // Steps back over at most three continuation bytes to where the last character may start: for
  // U+3000, E3 80 80, that is two steps.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  Utf8Char r = DecodeUtf8Char(text, start);
  // The character has to reach the end of text exactly. For a blank followed by a stray 0x80,
  // start lands on the blank, whose size 1 is not the 2 bytes left, so nothing is trimmed.
  return r.valid && r.size == text.size() - start && IsWhiteSpace(r.code_point) ? r.size : 0;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    Utf8Char r = DecodeUtf8Char(text);
    if (!r.valid || !IsWhiteSpace(r.code_point)) break;
    text.remove_prefix(r.size);
  }
  while (!text.empty()) {
    std::size_t n = TrailingWhiteSpace(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {  // the common case, without a table look-up
      out.push_back(AsciiLower(static_cast<char>(c)));
      ++i;
      continue;
    }
    Utf8Char r = DecodeUtf8Char(text, i);
    // An invalid byte arrives here as U+FFFD, which has no lower case and is written as it is.
    AppendUtf8(
        out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.code_point))));
    i += r.size;
  }
  return out;
}

int CodePointCount(std::string_view text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); i += DecodeUtf8Char(text, i).size) ++n;
  return n;
}

std::string PadRight(std::string_view text, int width, int (*measure)(std::string_view)) {
  std::string out(text);
  if (int used = measure(text); used < width)
    out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

bool IsControl(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return true;
  return cp == 0x61c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string DisplayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char r = DecodeUtf8Char(text, i);
    if (!r.valid || IsControl(r.code_point)) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

std::string DisplayLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return counts as part of the break only when a line feed follows: in "a\r\nb\r"
    // the first is kept and the last becomes U+FFFD.
    const bool crlf = nl != std::string_view::npos && line.ends_with('\r');
    if (crlf) line.remove_suffix(1);
    out += DisplayText(line);
    // The last piece has no break after it. Text that ends in a line feed comes through here with
    // an empty piece, so its break is not doubled.
    if (nl == std::string_view::npos) return out;
    out += crlf ? "\r\n" : "\n";
    text.remove_prefix(nl + 1);
  }
}

}  // namespace ravlin::base
