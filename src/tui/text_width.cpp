#include "tui/text_width.h"

#include <utf8proc.h>

#include "tui/ansi.h"

namespace ravlin::tui {
namespace ansi {

size_t EscapeLength(std::string_view text) {
  if (text.empty() || text[0] != '\x1b') return 0;
  if (text.size() == 1) return 1;
  if (text[1] == '[') {  // CSI: parameters and intermediates, then a final byte
    for (size_t i = 2; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x40 && c <= 0x7e) return i + 1;
      if (c < 0x20 || c > 0x3f) return i;  // malformed: stop before the stray byte
    }
    return text.size();
  }
  if (text[1] == ']') {  // OSC: ends with BEL or ESC backslash
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return text.size();
  }
  return 2;
}

Char NextChar(std::string_view text) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                            static_cast<utf8proc_ssize_t>(text.size()), &cp);
  if (n <= 0) return {1, -1};
  return {static_cast<size_t>(n), cp};
}

int CharWidth(int code_point) {
  if (code_point < 0) return 1;
  return utf8proc_charwidth(code_point);
}

}  // namespace ansi

int StringWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    if (size_t esc = ansi::EscapeLength(text)) {
      text.remove_prefix(esc);
      continue;
    }
    auto ch = ansi::NextChar(text);
    width += ansi::CharWidth(ch.code_point);
    text.remove_prefix(ch.length);
  }
  return width;
}

std::string Truncate(std::string_view text, int width, std::string_view tail) {
  if (StringWidth(text) <= width) return std::string(text);
  int tail_width = StringWidth(tail);
  if (tail_width > width) return Truncate(tail, width);
  int room = width - tail_width;
  std::string out;
  out.reserve(text.size());
  int used = 0;
  bool cut = false;
  while (!text.empty()) {
    if (size_t esc = ansi::EscapeLength(text)) {
      // Sequences after the cut still go out, so a style's reset is not lost.
      out.append(text.substr(0, esc));
      text.remove_prefix(esc);
      continue;
    }
    auto ch = ansi::NextChar(text);
    if (!cut) {
      int w = ansi::CharWidth(ch.code_point);
      if (used + w > room) {
        cut = true;
        out.append(tail);
      } else {
        used += w;
        out.append(text.substr(0, ch.length));
      }
    }
    text.remove_prefix(ch.length);
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

std::string PadRight(std::string_view text, int width) {
  std::string out(text);
  int w = StringWidth(text);
  if (w < width) out.append(static_cast<size_t>(width - w), ' ');
  return out;
}

}  // namespace ravlin::tui
