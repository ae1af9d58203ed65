/*
 * Builds JSON text in a buffer and hands it to the sink in pieces, once the buffer has reached 64
 * KiB. Keys and texts share one escaping loop, while Raw adds its text as given. The writer tracks
 * only the depth and whether a comma is due, so callers must pair Open with Close and call Key or
 * Item before each value in a container. What is left goes out when the writer is destroyed.
 */
#include "json/write.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"

namespace ravlin::json {
namespace {

constexpr std::size_t kPieceBytes = 64u << 10;

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80) {
        break;
      }
      ++run;
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // ASCII bytes never occur inside a multi-byte UTF-8 character, so a run of high bytes can be
      // checked on its own.
      size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      std::string_view high = text.substr(i, end - i);
      std::string valid = base::IsValidUtf8(high) ? std::string(high) : base::ToValidUtf8(high);
      for (size_t pos = 0;;) {
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. E2 is only ever a lead byte in UTF-8, so a
        // match starts a character; others with this prefix, such as U+2027, are copied unchanged.
        size_t hit = valid.find("\xE2\x80", pos);
        if (hit == std::string::npos || hit + 2 >= valid.size()) {
          out.append(valid, pos);
          break;
        }
        unsigned char last = static_cast<unsigned char>(valid[hit + 2]);
        if (last == 0xA8 || last == 0xA9) {
          out.append(valid, pos, hit - pos);
          out += last == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
          out.append(valid, pos, hit + 3 - pos);
        }
        pos = hit + 3;
      }
      i = end;
      continue;
    }
    // JSON has no \a or \v of the short escapes.
    std::string_view e = c == '\a' || c == '\v' ? std::string_view() : base::ShortEscape(c);
    if (!e.empty()) {
      out += e;
    } else {
      out += "\\u00";
      // Only bytes below 0x80 get here, so two digits suffice: '<' is 0x3C and ends in 3c.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    ++i;
  }
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text);
  out += '"';
  return out;
}

void Writer::Open(char bracket) {
  out_ += bracket;
  ++depth_;
  first_ = true;
}

void Writer::Close(char bracket) {
  // The depth drops first so that the bracket lines up with the line that opened it; an empty
  // container skips the line break.
  --depth_;
  if (!first_) Newline();
  out_ += bracket;
  first_ = false;
}

void Writer::Key(std::string_view key) {
  Item();
  Quote(key);
  out_ += ": ";
}

void Writer::Item() {
  if (!first_) out_ += ',';
  Newline();
  first_ = true;  // the value that follows may open a container
}

void Writer::Text(std::string_view text) {
  Quote(text);
  first_ = false;
}

void Writer::Raw(std::string_view text) {
  out_ += text;
  first_ = false;
}

void Writer::Newline() {
  if (out_.size() >= kPieceBytes) Flush();
  out_ += '\n';
  out_.append(depth_ * 4, ' ');
}

// A long text is escaped a slice at a time, each cut between characters.
void Writer::Quote(std::string_view text) {
  out_ += '"';
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = base::CharacterBoundary(text, std::min(text.size(), at + kPieceBytes));
    AppendEscaped(out_, text.substr(at, end - at));
    at = end;
    if (out_.size() >= kPieceBytes) Flush();
  }
  out_ += '"';
}

void Writer::Flush() {
  if (!out_.empty()) sink_(out_);
  out_.clear();
}

}  // namespace ravlin::json
