#include "widgets/overlay.h"

#include <algorithm>

#include "base/utf8.h"
#include "tui/ansi.h"
#include "tui/text_width.h"

namespace ravlin::widgets {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// `over` in place of the cells [x, x + w) of `line`.
std::string Compose(std::string_view line, std::string_view over, int x, int w) {
  std::string left;    // the cells left of the box, with their styles
  std::string replay;  // every escape sequence before the cells right of the box
  std::string cut;     // blanks for what is left of a wide character under the right edge
  bool styled = false;
  const int end = x + w;
  int col = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (size_t esc = tui::ansi::EscapeLength(line.substr(i))) {
      if (col < x) {
        left += line.substr(i, esc);
        styled = true;
      }
      replay += line.substr(i, esc);
      i += esc;
      continue;
    }
    if (col >= end) break;
    auto ch = base::DecodeUtf8Char(line, i);
    const int cw = tui::CharWidth(ch.code_point);
    if (col < x) {
      if (col + cw <= x) {
        left += line.substr(i, ch.size);
      } else {  // under the left edge
        left.append(static_cast<size_t>(x - col), ' ');
      }
    }
    if (col + cw > end) cut.append(static_cast<size_t>(col + cw - end), ' ');
    col += cw;
    i += ch.size;
  }
  if (col < x) left.append(static_cast<size_t>(x - col), ' ');  // a line that ends before the box
  std::string out = std::move(left);
  if (styled) out += kReset;
  out += over;
  if (i < line.size() || !cut.empty()) {
    out += replay;
    out += cut;
    out += line.substr(i);
  }
  return out;
}

}  // namespace

std::string Overlay(std::string_view view, const std::vector<std::string>& box, int width,
                    int height) {
  std::vector<std::string> lines = tui::SplitLines(view);
  if (box.empty()) return std::string(view);
  const int box_width = tui::StringWidth(box.front());
  const int box_height = static_cast<int>(box.size());
  if (width <= 0) {
    width = box_width;
    for (const auto& l : lines) width = std::max(width, tui::StringWidth(l));
  }
  if (height <= 0) height = std::max(static_cast<int>(lines.size()), box_height);
  if (lines.size() < static_cast<size_t>(height)) lines.resize(static_cast<size_t>(height));
  const int first = static_cast<int>(lines.size()) - height;  // the screen's top line
  const int y = first + std::max((height - box_height) / 2, 0);
  const int x = std::max((width - box_width) / 2, 0);
  for (int r = 0; r < box_height && y + r < static_cast<int>(lines.size()); ++r) {
    auto& line = lines[static_cast<size_t>(y) + static_cast<size_t>(r)];
    line = Compose(line, box[static_cast<size_t>(r)], x, box_width);
    // A view line wider than the screen (the counts line on a narrow one) ends at its edge.
    if (tui::StringWidth(line) > width) line = tui::Truncate(line, width);
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace ravlin::widgets
