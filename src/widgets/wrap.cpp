#include "widgets/wrap.h"

#include <algorithm>

#include "base/utf8.h"
#include "tui/ansi.h"
#include "tui/text_width.h"

namespace ravlin::widgets {
namespace {

// One thing the terminal draws: a character, or an escape sequence (no cells).
struct Unit {
  size_t length;
  int width;
  bool blank;
};

Unit UnitAt(std::string_view text) {
  if (size_t esc = tui::ansi::EscapeLength(text)) return {esc, 0, false};
  auto ch = base::DecodeUtf8Char(text);
  return {ch.size, tui::CharWidth(ch.code_point), ch.code_point == ' '};
}

// Cells the text takes.
int Width(std::string_view text) {
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    Unit u = UnitAt(text.substr(i));
    w += u.width;
    i += u.length;
  }
  return w;
}

// One line of the text, without its line break, appended to out.
void WrapLine(std::string_view line, int width, std::string& out) {
  int col = 0;  // cells on the output line so far
  size_t i = 0;
  while (i < line.size()) {
    const bool first = i == 0;
    // A run of blanks, then a word (everything up to the next blank).
    size_t word = i;
    while (word < line.size() && line[word] == ' ') ++word;
    size_t end = word;
    while (end < line.size() && line[end] != ' ') end += UnitAt(line.substr(end)).length;
    std::string_view blanks = line.substr(i, word - i);
    std::string_view text = line.substr(word, end - word);
    i = end;
    if (text.empty()) {  // blanks at the end: kept only where they fit
      if (col + static_cast<int>(blanks.size()) <= width) out += blanks;
      return;
    }
    if (first) {  // blanks at the start of a line are indentation: part of the first word
      text = line.substr(0, end);
      blanks = {};
    }
    const int bw = static_cast<int>(blanks.size());
    const int ww = Width(text);
    if (col + bw + ww <= width) {
      out += blanks;
      out += text;
      col += bw + ww;
      continue;
    }
    if (col > 0) {  // the break takes the place of the blanks
      out += '\n';
      col = 0;
    }
    // Character by character: a word wider than the line is broken inside.
    for (size_t j = 0; j < text.size();) {
      Unit u = UnitAt(text.substr(j));
      if (col > 0 && col + u.width > width) {
        out += '\n';
        col = 0;
      }
      out += text.substr(j, u.length);
      col += u.width;
      j += u.length;
    }
  }
}

}  // namespace

std::string Wrap(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / static_cast<size_t>(width) + 1);
  while (true) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    const bool crlf = nl != std::string_view::npos && line.ends_with('\r');
    if (crlf) line.remove_suffix(1);
    WrapLine(line, width, out);
    if (nl == std::string_view::npos) return out;
    out += crlf ? "\r\n" : "\n";
    text.remove_prefix(nl + 1);
  }
}

}  // namespace ravlin::widgets
