#include "tui/text_width.h"

#include <utf8proc.h>

#include <vector>

#include "base/utf8.h"
#include "tui/ansi.h"

namespace ravlin::tui {

int CharWidth(char32_t cp) { return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)); }

int StringWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    if (size_t esc = ansi::EscapeLength(text)) {
      text.remove_prefix(esc);
      continue;
    }
    auto ch = base::DecodeRune(text);
    width += CharWidth(ch.code_point);
    text.remove_prefix(ch.size);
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
    auto ch = base::DecodeRune(text);
    if (!cut) {
      int w = CharWidth(ch.code_point);
      if (used + w > room) {
        cut = true;
        out.append(tail);
      } else {
        used += w;
        out.append(text.substr(0, ch.size));
      }
    }
    text.remove_prefix(ch.size);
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

}  // namespace ravlin::tui
